// The threads of the library, one set per Plc however many sessions it carries: a timer for the
// waits (a session's backoff, a host's delayed jobs), a fixed pool of workers for the calls that
// may block on a controller (Connect, registrations, reads, releases), and a pool of callback
// threads on which every connection's and session's callbacks run, each one's in order. What
// keeps one object's jobs in order is a CDispatcher over a pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvik::detail {

// Threads that run jobs first come, first served, in the multithreaded apartment. Each job
// holds by counted reference what it uses, the pool included, so the last reference goes when
// no job runs, or from inside the last one; the threads share their state with the owner.
class CThreadPool {
  public:
    explicit CThreadPool(unsigned threads);
    // Drops the jobs not begun; the threads end once their job has.
    ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // What a job throws is dropped: nobody waits for it.
    void Post(std::function<void()> job);

  private:
    struct CState {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void Work(const std::shared_ptr<CState>& state);

    const std::shared_ptr<CState> m_state = std::make_shared<CState>();
    std::vector<std::thread> m_threads;
};

// One thread that calls each job when its time has come; a job only hands work on, to a
// dispatcher, and what it throws is dropped. As with the pools, the thread shares its state
// with the owner, since a job may drop the owner's last reference.
class CTimer {
  public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    CTimer();
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    Id After(std::chrono::milliseconds delay, std::function<void()> job);
    // A job that has not begun never does.
    void Cancel(Id id);

  private:
    struct CState {
        std::mutex mutex;
        std::condition_variable changed;
        std::multimap<Clock::time_point, std::pair<Id, std::function<void()>>> due;
        Id next = 1;
        bool stopping = false;
    };
    static void Run(const std::shared_ptr<CState>& state);

    const std::shared_ptr<CState> m_state = std::make_shared<CState>();
    std::thread m_thread;
};

class CExecutor {
  public:
    static constexpr unsigned kWorkers = 8;
    static constexpr unsigned kCallbackThreads = 2;

    // At least one thread of each.
    CExecutor(unsigned workers, unsigned callbackThreads);

    const std::shared_ptr<CThreadPool>& Workers() const { return m_workers; }
    const std::shared_ptr<CThreadPool>& Callbacks() const { return m_callbacks; }
    CTimer& Timer() { return m_timer; }

  private:
    CTimer m_timer;
    const std::shared_ptr<CThreadPool> m_workers;
    const std::shared_ptr<CThreadPool> m_callbacks;
};

}  // namespace sorvik::detail
