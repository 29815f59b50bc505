// Requests held on suspended connections: a GetChangedFeature waiting for a change, a delayed
// answer, a hang. No thread waits per request: one timer thread ends holds at their deadline,
// and a change resumes the holds that now have something to say.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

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
    // `ready` turns true after a Poke. Returns false, holding nothing, when `ready` is already
    // true or the registry is shutting down.
    bool Hold(MHD_Connection* connection, HoldTicket& ticket,
              std::optional<Clock::time_point> deadline, std::function<bool()> ready);
    // Something changed: resume every hold whose `ready` is true now.
    void Poke();
    // Resume everything and hold nothing more.
    void ShutDown();
    size_t Count() const;

  private:
    struct Entry {
        MHD_Connection* connection;
        std::optional<std::multimap<Clock::time_point, HoldTicket*>::iterator> timer;
        std::function<bool()> ready;
    };

    void RunTimer();
    void ResumeLocked(HoldTicket* ticket);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<HoldTicket*, Entry> entries_;
    std::multimap<Clock::time_point, HoldTicket*> deadlines_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace controller
