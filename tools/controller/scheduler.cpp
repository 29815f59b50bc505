/*
 * Runs tasks on one thread from a map ordered by due time. After and Every add a task and wake the
 * thread; Run sleeps until the earliest is due and runs it with the lock released, so a task may
 * schedule others. A slow task delays the rest, and tasks still waiting at Stop are dropped.
 */
#include "scheduler.h"

namespace controller {

// thread_ is declared last, so the mutex and the map exist before Run uses them.
Scheduler::Scheduler() : thread_([this] { Run(); }) {}

Scheduler::~Scheduler() {
    Stop();
}

void Scheduler::After(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.emplace(Clock::now() + delay, Task{std::move(task), std::chrono::milliseconds(0)});
    wake_.notify_one();
}

void Scheduler::Every(std::chrono::milliseconds period, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.emplace(Clock::now() + period, Task{std::move(task), period});
    wake_.notify_one();
}

void Scheduler::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Scheduler::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = tasks_.begin()->first;
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        if (task.period.count() > 0) {
            // Counted from the due time, not from now, so the period does not drift: due at 1000
            // with period 500 gives 1500 even if run at 1020.
            tasks_.emplace(due + task.period, task);
        }
        lock.unlock();
        task.run();
        lock.lock();
    }
}

}  // namespace controller
