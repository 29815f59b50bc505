// The store-and-forward queue on its own: order, removal, what a full queue drops first, and
// what survives a reopen (as after a killed gateway).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "queue.h"
#include "wal_commits.h"

namespace sorvik::gateway {
namespace {

// Gives each test a directory of its own, so that the queue's file and the log beside it start out
// new. The queues are locals of the test bodies and are closed before the directory is removed.
class QueueStore : public ::testing::Test {
  protected:
    QueueStore() {
        // mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change, not
        // a literal.
        std::string pattern = ::testing::TempDir() + "sorvik-queue-XXXXXX";
        m_dir = mkdtemp(pattern.data());
    }
    ~QueueStore() override { std::filesystem::remove_all(m_dir); }

    // Lists the queue as topic=payload in its order, without removing anything. The limit of 1000
    // is above what the tests here queue.
    static std::vector<std::string> Payloads(CQueue& queue) {
        std::vector<std::string> out;
        for (const CMessage& m : queue.After(0, 1000))
            out.push_back(m.topic + "=" + m.payload);
        return out;
    }
    // The queue calls the returned function with the seq it gives the value, so the payload shows
    // that seq: Plain("v") becomes v#2 for seq 2. text is captured by copy, as the function
    // outlives the argument.
    static auto Plain(const std::string& text) {
        return [text](std::uint64_t seq) { return text + "#" + std::to_string(seq); };
    }

    std::string m_dir;
};

TEST_F(QueueStore, KeepsOrderSeqAndContentsAcrossAReopen) {
    {
        // The inner scope closes this queue before the same file is opened again.
        CQueue queue(m_dir + "/q.db", 1 << 20);
        queue.PushValue("a", Plain("v"));
        queue.Push("s", "online", true);
        queue.PushValue("a", Plain("v"));
        queue.PushValue("b", Plain("w"));
        const std::vector<CMessage> first = queue.After(0, 2);
        ASSERT_EQ(first.size(), 2u);
        EXPECT_TRUE(first[1].retained);
        queue.Remove({first[0].id});
        // After leaves out the id it is given: behind s there are a's second value and b's.
        EXPECT_EQ(queue.After(first[1].id, 10).size(), 2u);
    }
    CQueue reopened(m_dir + "/q.db", 1 << 20);
    EXPECT_EQ(Payloads(reopened), (std::vector<std::string>{"s=online", "a=v#2", "b=w#1"}));
    reopened.PushValue("a", Plain("v"));
    EXPECT_EQ(Payloads(reopened).back(), "a=v#3") << "seq goes on after a restart";
}

// Topics a and b hold values, which may be dropped; s and r come through Push and stay, though s
// is the oldest of all. The fifth message pushes out a-value-1, result-01 pushes out b-value-1,
// and result-02, with no superseded value left, pushes out a-value-2: three drops.
TEST_F(QueueStore, FullQueueDropsSupersededValuesFirstThenOldestValues) {
    // Each message is 1 byte of topic and 9 of payload: room for four.
    CQueue queue(m_dir + "/q.db", 40);
    queue.Push("s", "status-01", true);
    queue.PushValue("a", [](std::uint64_t seq) { return "a-value-" + std::to_string(seq); });
    queue.PushValue("b", [](std::uint64_t seq) { return "b-value-" + std::to_string(seq); });
    queue.PushValue("a", [](std::uint64_t seq) { return "a-value-" + std::to_string(seq); });
    EXPECT_EQ(queue.Dropped(), 0u);
    queue.PushValue("b", [](std::uint64_t seq) { return "b-value-" + std::to_string(seq); });
    EXPECT_EQ(Payloads(queue), (std::vector<std::string>{"s=status-01", "b=b-value-1",
                                                         "a=a-value-2", "b=b-value-2"}))
        << "a's first value had a newer one queued";
    queue.Push("r", "result-01", false);
    queue.Push("r", "result-02", false);
    EXPECT_EQ(Payloads(queue), (std::vector<std::string>{"s=status-01", "b=b-value-2",
                                                         "r=result-01", "r=result-02"}))
        << "superseded b, then the oldest value";
    EXPECT_EQ(queue.Dropped(), 3u);
    EXPECT_EQ(queue.Queued(), 4u);
}

// Every SQLite failure is thrown with SQLite's reason, and a failed write leaves the queue as
// it was: a value longer than the whole queue was once bound unchecked, stored as nothing, after
// dropping everything else to make room for it.
TEST_F(QueueStore, FailuresAreReportedAndChangeNothing) {
    const std::string path = m_dir + "/q.db";
    CQueue queue(path, 8192);
    queue.Push("s", "online", true);
    queue.PushValue("a", Plain("v"));
    // One byte over the limit of 8192, so that no dropping could make room.
    const std::string tooLong(8193, 'x');
    const struct {
        const char* row;
        std::function<void()> write;
        const char* says;
    } rows[] = {
        {"payload longer than the queue", [&] { queue.Push("r", tooLong, false); }, "too big"},
        {"value longer than the queue", [&] { queue.PushValue("a", Plain(tooLong)); }, "too big"},
        {"topic longer than the queue", [&] { queue.Push(tooLong, "p", false); }, "too big"},
    };
    for (const auto& row : rows) {
        try {
            row.write();
            ADD_FAILURE() << row.row << ": no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos)
                << row.row << ": " << e.what();
        }
        EXPECT_EQ(Payloads(queue), (std::vector<std::string>{"s=online", "a=v#1"})) << row.row;
        EXPECT_EQ(queue.Dropped(), 0u) << row.row;
    }
    // Had the refused value on topic a used up seq 2, this one would be 3.
    queue.PushValue("a", Plain("v"));
    EXPECT_EQ(Payloads(queue).back(), "a=v#2") << "a refused value takes no seq";
}

// A batch is one commit whichever way it goes; each message was one before.
TEST_F(QueueStore, BatchIsOneTransactionEachWay) {
    const std::string path = m_dir + "/q.db";
    CQueue queue(path, 1 << 20);
    std::vector<CEnqueue> batch;
    // Even entries have their payload made from the seq, odd ones carry a fixed p. Topic t2 gets
    // entries 2, 6, 10 and so on, so entry 98 is its 25th and has seq 25.
    for (int i = 0; i < 100; ++i)
        batch.push_back({"t" + std::to_string(i % 4), i % 2 ? "p" : "", i % 2 == 0,
                         i % 2 ? CEnqueue::PayloadFor{} : Plain("v")});
    // Creating the queue may have put commits in the log already, so only the difference is
    // checked.
    const std::size_t before = test::WalCommits(path);
    queue.Push(batch);
    EXPECT_EQ(test::WalCommits(path), before + 1);
    const std::vector<std::string> queued = Payloads(queue);
    ASSERT_EQ(queued.size(), 100u);
    EXPECT_EQ(queued[0], "t0=v#1");
    EXPECT_EQ(queued[1], "t1=p");
    EXPECT_EQ(queued[98], "t2=v#25") << "seqs in the batch's order";
    std::vector<std::int64_t> ids;
    for (const CMessage& m : queue.After(0, 1000))
        ids.push_back(m.id);
    queue.Remove(ids);
    EXPECT_EQ(test::WalCommits(path), before + 2);
    EXPECT_EQ(queue.Queued(), 0u);
}

TEST_F(QueueStore, FileThatIsNoDatabaseIsRefused) {
    const std::string path = m_dir + "/q.db";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the queue opens it.
    std::ofstream(path) << std::string(4096, 'z');
    try {
        CQueue queue(path, 1 << 20);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace sorvik::gateway
