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
struct HoldTicket {
    bool expired = false;
    bool shutting_down = false;
};

class HoldRegistry {
  public:
    using Clock = std::chrono::steady_clock;

    HoldRegistry();
    ~HoldRegistry();
    HoldRegistry(const HoldRegistry&) = delete;
    HoldRegistry& operator=(const HoldRegistry&) = delete;

    // Suspends `connection` (call from its access handler) until the deadline passes or
    // `ready` turns true after a Poke of `key`. Returns false, holding nothing, when `ready` is
    // already true or the registry is shutting down. Without `ready` only the deadline or the
    // shutdown ends the hold.
    bool Hold(MHD_Connection* connection, HoldTicket& ticket,
              std::optional<Clock::time_point> deadline, const std::string& key,
              std::function<bool()> ready);
    // Something changed for these keys: resume each of their holds whose `ready` is true now.
    void Poke(const std::vector<std::string>& keys);
    // Resume everything and hold nothing more.
    void ShutDown();
    size_t Count() const;

  private:
    using Keyed = std::unordered_multimap<std::string, HoldTicket*>;

    struct Entry {
        MHD_Connection* connection;
        std::optional<std::multimap<Clock::time_point, HoldTicket*>::iterator> timer;
        std::optional<Keyed::iterator> filed;  // only holds with a ready test are filed
        std::function<bool()> ready;
    };

    void RunTimer();
    void ResumeLocked(HoldTicket* ticket);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<HoldTicket*, Entry> entries_;
    std::multimap<Clock::time_point, HoldTicket*> deadlines_;
    Keyed by_key_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace controller
