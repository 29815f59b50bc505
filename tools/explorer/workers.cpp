#include "workers.h"

#include <exception>
#include <iostream>

namespace sorvik::explorer {

CWorkers::CWorkers(std::size_t threads, std::size_t queued) : m_queued(queued) {
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { Work(); });
}

CWorkers::~CWorkers() {
    Stop();
}

bool CWorkers::Submit(Job job) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping || m_jobs.size() >= m_queued)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
    return true;
}

void CWorkers::Stop() {
    std::deque<Job> left;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        left.swap(m_jobs);
    }
    m_ready.notify_all();
    for (Job& job : left)
        job(false);
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

// A job answers its own failures; what escapes one is logged, and the worker goes on.
void CWorkers::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job(true);
        } catch (const std::exception& e) {
            std::cerr << "sorvik-explorer: a request failed: " << e.what() << "\n";
        } catch (...) {
            std::cerr << "sorvik-explorer: a request failed\n";
        }
    }
}

}  // namespace sorvik::explorer
