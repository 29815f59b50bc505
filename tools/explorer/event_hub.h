// What the page's event stream says, from the callbacks that learn it: changes of watched
// features and the connection states of controllers. Each stream reads on from where it was;
// a stream that falls behind by more than the kept events skips to the oldest one kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace sorvik::explorer {

class CEventHub {
  public:
    // event is one line of JSON, sent as an SSE message.
    void Publish(std::string event);
    // The number of the next event that will be published.
    std::uint64_t Next() const;
    // The event numbered `from` or the oldest kept after it, if there is one yet; from is moved
    // past the event returned.
    std::optional<std::string> Take(std::uint64_t& from);
    // Returns once there is an event numbered `seen` or later, once closed, or after bound;
    // seen becomes the number of the next event.
    void WaitPast(std::uint64_t& seen, std::chrono::milliseconds bound);
    // Wakes every waiting stream for good.
    void Close();
    bool Closed() const;

  private:
    static constexpr size_t kKept = 4096;
    mutable std::mutex m_mutex;
    std::condition_variable m_published;
    std::deque<std::string> m_events;
    std::uint64_t m_first = 0;  // the number of m_events.front()
    bool m_closed = false;
};

}  // namespace sorvik::explorer
