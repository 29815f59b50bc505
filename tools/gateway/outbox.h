// What the gateway publishes, in the shapes consumers read: values with ts, seq and source,
// statuses and write results. Everything goes through the queue, then the broker is woken. The
// callers hand their messages over and return; the outbox's writer puts all that was handed
// meanwhile into the queue in one transaction.
#pragma once

#include <sorvik/client.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "broker.h"
#include "queue.h"

namespace sorvik::gateway {

enum class ESource { kInitial, kChange, kPoll };

// The number and name of a code for payloads: 0 and EFP_SUCCESS for none.
nlohmann::json CodeFields(std::error_code code);

class COutbox {
  public:
    COutbox(CQueue& queue, CBroker& broker);
    // Writes what was handed over, then ends the writer.
    ~COutbox();
    COutbox(const COutbox&) = delete;
    COutbox& operator=(const COutbox&) = delete;

    void Value(const std::string& topic, const Attributes& attributes, ESource source);
    void Retained(const std::string& topic, const nlohmann::json& payload);
    void Event(const std::string& topic, const nlohmann::json& payload);
    // A payload another format made, queued as it is.
    void Made(const std::string& topic, std::string payload);
    // Returns once everything handed over before the call is in the queue (or was refused).
    void Flush();
    // For what bypasses the queue.
    CBroker& Direct() { return m_broker; }

  private:
    void Hand(CEnqueue message);
    void Write();
    void WriteBatch(const std::vector<CEnqueue>& batch);

    CQueue& m_queue;
    CBroker& m_broker;
    std::mutex m_mutex;
    std::condition_variable m_handed;
    std::condition_variable m_written;
    std::deque<CEnqueue> m_pending;
    std::uint64_t m_handedCount = 0;
    std::uint64_t m_writtenCount = 0;
    bool m_stopping = false;
    bool m_writerEnded = false;
    std::thread m_writer;
};

}  // namespace sorvik::gateway
