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

class Scheduler {
  public:
    using Clock = std::chrono::steady_clock;

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void After(std::chrono::milliseconds delay, std::function<void()> task);
    void Every(std::chrono::milliseconds period, std::function<void()> task);
    void Stop();

  private:
    struct Task {
        std::function<void()> run;
        std::chrono::milliseconds period{0};  // 0: once
    };

    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Task> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace controller
