// The store-and-forward queue on its own: order, removal, what a full queue drops first, and
// what survives a reopen (as after a killed gateway).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "queue.h"

namespace sorvik::gateway {
namespace {

class QueueTest : public ::testing::Test {
  protected:
    QueueTest() {
        std::string pattern = ::testing::TempDir() + "sorvik-queue-XXXXXX";
        m_dir = mkdtemp(pattern.data());
    }
    ~QueueTest() override { std::filesystem::remove_all(m_dir); }

    static std::vector<std::string> Payloads(CQueue& queue) {
        std::vector<std::string> out;
        for (const CMessage& m : queue.After(0, 1000))
            out.push_back(m.topic + "=" + m.payload);
        return out;
    }
    static auto Plain(const std::string& text) {
        return [text](std::uint64_t seq) { return text + "#" + std::to_string(seq); };
    }

    std::string m_dir;
};

TEST_F(QueueTest, KeepsOrderSeqAndContentsAcrossAReopen) {
    {
        CQueue queue(m_dir + "/q.db", 1 << 20);
        queue.PushValue("a", Plain("v"));
        queue.Push("s", "online", true);
        queue.PushValue("a", Plain("v"));
        queue.PushValue("b", Plain("w"));
        const std::vector<CMessage> first = queue.After(0, 2);
        ASSERT_EQ(first.size(), 2u);
        EXPECT_TRUE(first[1].retained);
        queue.Remove(first[0].id);
        EXPECT_EQ(queue.After(first[1].id, 10).size(), 2u);
    }
    CQueue reopened(m_dir + "/q.db", 1 << 20);
    EXPECT_EQ(Payloads(reopened), (std::vector<std::string>{"s=online", "a=v#2", "b=w#1"}));
    reopened.PushValue("a", Plain("v"));
    EXPECT_EQ(Payloads(reopened).back(), "a=v#3") << "seq goes on after a restart";
}

TEST_F(QueueTest, FullQueueDropsSupersededValuesFirstThenOldestValues) {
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

}  // namespace
}  // namespace sorvik::gateway
