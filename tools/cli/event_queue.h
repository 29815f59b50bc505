// Events that the client library's thread hands to the command's: pushed from any thread, taken
// on one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace sorvik::cli {

template <class Event>
class CEventQueue {
  public:
    void Push(Event event) {
        {
            const std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_arrived.notify_one();
    }

    // The next event, waiting at most `bound` for one.
    std::optional<Event> Next(std::chrono::milliseconds bound) {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, bound, [this] { return !m_events.empty(); }))
            return std::nullopt;
        Event event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Event> m_events;
};

}  // namespace sorvik::cli
