#include "outbox.h"

#include <sorvik/efp_error.h>

#include "log.h"

namespace sorvik::gateway {
namespace {

// A batch bounds the time the queue's lock is held, so the sender's reads wait that long at most.
constexpr std::size_t kMostPerBatch = 1024;

}  // namespace

nlohmann::json CodeFields(std::error_code code) {
    return {{"code", code.value()}, {"name", NameOf(code)}};
}

COutbox::COutbox(CQueue& queue, CBroker& broker) : m_queue(queue), m_broker(broker) {
    m_writer = std::thread([this] {
        Guarded("writing the queue", [this] { Write(); });
        // Only a failure ends the writer early (out of memory): a flush no longer waits for it.
        const std::lock_guard lock(m_mutex);
        m_writerEnded = true;
        m_written.notify_all();
    });
}

COutbox::~COutbox() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_handed.notify_all();
    m_writer.join();
}

void COutbox::Value(const std::string& topic, const Attributes& attributes, ESource source) {
    static const char* const sources[] = {"initial", "change", "poll"};
    nlohmann::json list = nlohmann::json::array();
    for (const Attribute& a : attributes)
        list.push_back({{"name", a.name}, {"value", a.value}});
    Hand({topic,
          {},
          true,
          [list = std::move(list), ts = Rfc3339Now(),
           source = sources[static_cast<int>(source)]](std::uint64_t seq) {
              return nlohmann::json{
                  {"attributes", list}, {"ts", ts}, {"seq", seq}, {"source", source}}
                  .dump();
          }});
}

void COutbox::Retained(const std::string& topic, const nlohmann::json& payload) {
    Hand({topic, payload.dump(), true, {}});
}

void COutbox::Event(const std::string& topic, const nlohmann::json& payload) {
    Hand({topic, payload.dump(), false, {}});
}

void COutbox::Made(const std::string& topic, std::string payload) {
    Hand({topic, std::move(payload), false, {}});
}

void COutbox::Hand(CEnqueue message) {
    {
        const std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(message));
        ++m_handedCount;
    }
    m_handed.notify_one();
}

void COutbox::Flush() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t handed = m_handedCount;
    m_written.wait(lock, [&] { return m_writtenCount >= handed || m_writerEnded; });
}

// Everything handed over while the last batch was written goes in the next one.
void COutbox::Write() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_handed.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty())
            return;
        const std::size_t count = std::min(m_pending.size(), kMostPerBatch);
        std::vector<CEnqueue> batch(std::make_move_iterator(m_pending.begin()),
                                    std::make_move_iterator(m_pending.begin() + count));
        m_pending.erase(m_pending.begin(), m_pending.begin() + count);
        lock.unlock();
        WriteBatch(batch);
        m_broker.Wake();
        lock.lock();
        m_writtenCount += count;
        m_written.notify_all();
    }
}

// A batch that cannot be written is tried one message at a time, so that one message the queue
// refuses (longer than the whole queue) costs no other. One that fails then (a full disk) is
// logged and lost.
void COutbox::WriteBatch(const std::vector<CEnqueue>& batch) {
    try {
        m_queue.Push(batch);
        return;
    } catch (const std::exception&) {
    }
    for (const CEnqueue& message : batch)
        Guarded("queueing " + message.topic, [&] { m_queue.Push({message}); });
}

}  // namespace sorvik::gateway
