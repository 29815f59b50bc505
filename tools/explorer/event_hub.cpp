/*
 * A bounded, numbered event queue under one mutex: publishing appends and wakes the waiters, while
 * each reader keeps its own position and passes it to Take or WaitPast. Events are copied out, not
 * removed, so readers do not affect each other.
 */
#include "event_hub.h"

namespace sorvik::explorer {

void CEventHub::Publish(std::string event) {
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        if (m_events.size() > kKept) {
            m_events.pop_front();
            // Advancing m_first with each drop keeps the numbers of the remaining events
            // unchanged.
            ++m_first;
        }
    }
    m_published.notify_all();
}

std::uint64_t CEventHub::Next() const {
    const std::lock_guard lock(m_mutex);
    return m_first + m_events.size();
}

std::optional<std::string> CEventHub::Take(std::uint64_t& from) {
    const std::lock_guard lock(m_mutex);
    if (from >= m_first + m_events.size())
        return std::nullopt;
    if (from < m_first)
        from = m_first;
    // With m_first 10 and from 12, this returns element 2 and leaves from at 13.
    return m_events[from++ - m_first];
}

void CEventHub::WaitPast(std::uint64_t& seen, std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    m_published.wait_for(lock, bound, [&] { return m_closed || seen < m_first + m_events.size(); });
    seen = m_first + m_events.size();
}

void CEventHub::Close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_published.notify_all();
}

bool CEventHub::Closed() const {
    const std::lock_guard lock(m_mutex);
    return m_closed;
}

}  // namespace sorvik::explorer
