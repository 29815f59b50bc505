// The threads that call the controllers. A call may wait seconds for a controller that does
// not answer, so it never runs on the thread that serves the connections and the streams.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvik::explorer {

class CWorkers {
  public:
    // A job is called with true on a worker; with false when the workers stop before it ran.
    using Job = std::function<void(bool run)>;

    CWorkers(std::size_t threads, std::size_t queued);
    ~CWorkers();
    CWorkers(const CWorkers&) = delete;
    CWorkers& operator=(const CWorkers&) = delete;

    // False when queued jobs wait already, or once stopping: the caller answers itself.
    bool Submit(Job job);
    // Lets the running jobs end, calls the waiting ones with false, and joins the threads.
    void Stop();

  private:
    void Work();

    const std::size_t m_queued;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace sorvik::explorer
