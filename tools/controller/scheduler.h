// One thread for everything that happens on the clock: periodic changes and a listener that
// comes back after a pause.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace controller {

class CScheduler {
  public:
    using Clock = std::chrono::steady_clock;

    CScheduler();
    ~CScheduler();
    CScheduler(const CScheduler&) = delete;
    CScheduler& operator=(const CScheduler&) = delete;

    void After(std::chrono::milliseconds delay, std::function<void()> task);
    void Every(std::chrono::milliseconds period, std::function<void()> task);
    void Stop();

  private:
    struct CTask {
        std::function<void()> run;
        std::chrono::milliseconds period{0};  // 0: once
    };

    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, CTask> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace controller
