// The outbox and the sender against the queue's file: what is handed over while the file is busy
// is written together once it is free, and what the broker acknowledged is removed a batch at a
// time. Transactions are counted in the file's write-ahead log.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "broker.h"
#include "mosquitto_process.h"
#include "outbox.h"
#include "queue.h"
#include "support/wait.h"
#include "wal_commits.h"

namespace sorvik::gateway {
namespace {

using namespace std::chrono_literals;

class OutboxBatches : public ::testing::Test {
  protected:
    OutboxBatches() {
        std::string pattern = ::testing::TempDir() + "sorvik-outbox-XXXXXX";
        m_dir = mkdtemp(pattern.data());
        m_config.gateway = "gw";
        m_config.broker.uris = {"tcp://127.0.0.1:1"};
        m_config.broker.clientId = "outbox-test";
    }
    ~OutboxBatches() override { std::filesystem::remove_all(m_dir); }

    std::string Path() const { return m_dir + "/q.db"; }

    std::string m_dir;
    CGatewayConfig m_config;
};

// Another connection on the file, as a second process would have.
class COtherConnection {
  public:
    explicit COtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &m_db); }
    ~COtherConnection() { sqlite3_close(m_db); }
    int Exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    // Empties the log, so that the commits counted next are those of the test alone.
    int EmptyLog() { return Exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

  private:
    sqlite3* m_db = nullptr;
};

// The file held by another process once cost every message handed over meanwhile (SQLite's busy
// answer, logged); each message was a transaction of its own.
TEST_F(OutboxBatches, WhatIsHandedWhileTheFileIsHeldIsWrittenTogetherLater) {
    constexpr int kValues = 200;
    CQueue queue(Path(), 1 << 20);
    CBroker broker(m_config, queue, [](mqtt::const_message_ptr) {});
    {
        COutbox outbox(queue, broker);
        COtherConnection other(Path());
        ASSERT_EQ(other.EmptyLog(), SQLITE_OK);
        ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
        for (int i = 0; i < kValues; ++i)
            outbox.Value("t" + std::to_string(i % 4), {{"Run", std::to_string(i)}},
                         ESource::kChange);
        ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
        outbox.Flush();
    }
    EXPECT_LE(test::WalCommits(Path()), 2u);
    const std::vector<CMessage> queued = queue.After(0, 1000);
    ASSERT_EQ(queued.size(), static_cast<size_t>(kValues));
    std::map<std::string, std::uint64_t> seqs;
    for (int i = 0; i < kValues; ++i) {
        const nlohmann::json payload = nlohmann::json::parse(queued[i].payload);
        EXPECT_EQ(queued[i].topic, "t" + std::to_string(i % 4)) << i;
        EXPECT_EQ(payload["attributes"][0]["value"], std::to_string(i)) << i;
        EXPECT_EQ(payload["seq"], ++seqs[queued[i].topic]) << i;
    }
}

// Acknowledgements were each a delete of their own, in Paho's thread.
TEST_F(OutboxBatches, AcknowledgedMessagesAreRemovedABatchAtATime) {
    constexpr int kMessages = 200;
    test::CMosquittoProcess mosquitto(m_dir + "/broker");
    ASSERT_TRUE(mosquitto.Start()) << mosquitto.Error();
    m_config.broker.uris = {mosquitto.Uri()};
    CQueue queue(Path(), 1 << 20);
    std::vector<CEnqueue> batch;
    for (int i = 0; i < kMessages; ++i)
        batch.push_back({"sorvik/gw/e", std::to_string(i), false, {}});
    queue.Push(batch);
    ASSERT_EQ(COtherConnection(Path()).EmptyLog(), SQLITE_OK);
    CBroker broker(m_config, queue, [](mqtt::const_message_ptr) {});
    broker.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return queue.Queued() == 0; }, 10s)) << queue.Queued();
    broker.Stop(2s);
    EXPECT_EQ(broker.Published(), static_cast<std::uint64_t>(kMessages));
    EXPECT_LE(test::WalCommits(Path()), static_cast<std::size_t>(kMessages / 10));
}

}  // namespace
}  // namespace sorvik::gateway
