// Requests held on suspended connections: a GetChangedFeature waiting for a change, a delayed
// answer, a hang. No thread waits per request: one timer thread ends holds at their deadline,
// and a change resumes the holds that now have something to say. Holds are filed under the
// ConnectionID they serve, so a change or a disconnect looks only at the holds it concerns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct MHD_Connection;

namespace controller {

// Filled in by the registry before it resumes the connection; read by the handler afterwards.
struct CHoldTicket {
    bool expired = false;
    bool shuttingDown = false;
};

class CHoldRegistry {
  public:
    using Clock = std::chrono::steady_clock;

    CHoldRegistry();
    ~CHoldRegistry();
    CHoldRegistry(const CHoldRegistry&) = delete;
    CHoldRegistry& operator=(const CHoldRegistry&) = delete;

    // Suspends `connection` (call from its access handler) until the deadline passes or
    // `ready` turns true after a Poke of `key`. Returns false, holding nothing, when `ready` is
    // already true or the registry is shutting down. Without `ready` only the deadline or the
    // shutdown ends the hold.
    bool Hold(MHD_Connection* connection, CHoldTicket& ticket,
              std::optional<Clock::time_point> deadline, const std::string& key,
              std::function<bool()> ready);
    // Something changed for these keys: resume each of their holds whose `ready` is true now.
    void Poke(const std::vector<std::string>& keys);
    // Resume everything and hold nothing more.
    void ShutDown();
    size_t Count() const;

  private:
    using Keyed = std::unordered_multimap<std::string, CHoldTicket*>;

    struct CHold {
        MHD_Connection* connection;
        std::optional<std::multimap<Clock::time_point, CHoldTicket*>::iterator> timer;
        std::optional<Keyed::iterator> filed;  // only holds with a ready test are filed
        std::function<bool()> ready;
    };

    void RunTimer();
    void ResumeLocked(CHoldTicket* ticket);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<CHoldTicket*, CHold> m_entries;
    std::multimap<Clock::time_point, CHoldTicket*> m_deadlines;
    Keyed m_byKey;
    bool m_stopping = false;
    std::thread m_timer;
};

}  // namespace controller
