#include "scheduler.h"

namespace controller {

CScheduler::CScheduler() : m_thread([this] { Run(); }) {}

CScheduler::~CScheduler() {
    Stop();
}

void CScheduler::After(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.emplace(Clock::now() + delay, CTask{std::move(task), std::chrono::milliseconds(0)});
    m_wake.notify_one();
}

void CScheduler::Every(std::chrono::milliseconds period, std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.emplace(Clock::now() + period, CTask{std::move(task), period});
    m_wake.notify_one();
}

void CScheduler::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CScheduler::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto due = m_tasks.begin()->first;
        if (Clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        CTask task = std::move(m_tasks.begin()->second);
        m_tasks.erase(m_tasks.begin());
        if (task.period.count() > 0) {
            m_tasks.emplace(due + task.period, task);
        }
        lock.unlock();
        task.run();
        lock.lock();
    }
}

}  // namespace controller
