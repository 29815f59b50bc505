// The store-and-forward queue: every outgoing message is written to SQLite before it is sent and
// removed only when the broker has acknowledged it, so a broker outage or a gateway restart loses
// nothing. Bounded in bytes: when full, value messages go first, the oldest of a topic that has a
// newer one queued before any other. Each value topic's seq is kept here too, so it goes on
// rising across restarts.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvik::gateway {

struct CMessage {
    std::int64_t id = 0;
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A message on its way in: a value (with payloadFor) gets its topic's next seq when it is queued.
struct CEnqueue {
    using PayloadFor = std::function<std::string(std::uint64_t seq)>;
    std::string topic;
    std::string payload;
    bool retained = false;
    PayloadFor payloadFor;
};

class CQueue {
  public:
    // Opens or creates the file, and its folder; throws std::runtime_error. Every SQLite call
    // afterwards that fails throws std::runtime_error with SQLite's reason.
    CQueue(const std::string& path, std::uint64_t maxBytes);
    ~CQueue();
    CQueue(const CQueue&) = delete;
    CQueue& operator=(const CQueue&) = delete;

    // Queues the messages in their order, in one transaction: all of them or, when it throws,
    // none. A value is dropped first to make room; a status or a result only when nothing else
    // is left to drop.
    void Push(const std::vector<CEnqueue>& batch);
    // One status or result; one value, its payload made with the topic's next seq.
    void Push(const std::string& topic, const std::string& payload, bool retained);
    void PushValue(const std::string& topic,
                   const std::function<std::string(std::uint64_t seq)>& payload);

    // Up to count messages after id `after`, oldest first.
    std::vector<CMessage> After(std::int64_t after, int count);
    // In one transaction; ids no longer queued are passed over.
    void Remove(const std::vector<std::int64_t>& ids);

    std::uint64_t Queued() const;
    std::uint64_t Dropped() const;

  private:
    class CTransaction;
    void Prepare();
    void Exec(const char* sql);
    std::uint64_t NextSeq(const std::string& topic);
    void Insert(const CEnqueue& message);
    void MakeRoom(std::uint64_t bytes);
    std::uint64_t Total();
    void Delete(std::int64_t id);

    mutable std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    std::uint64_t m_maxBytes;
    std::uint64_t m_bytes = 0;  // of topics and payloads queued
    std::atomic<std::uint64_t> m_dropped = 0;
};

}  // namespace sorvik::gateway
