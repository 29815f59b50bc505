/*
 * Runs jobs on threads that share a counted state block with the pool or timer that started them,
 * and never touch the owner itself. A pool's threads take jobs from the front of one queue; the
 * timer's thread sleeps until the earliest entry of a map ordered by due time. Both run and
 * destroy a job with their mutex released, so a job may post, cancel or drop the last reference to
 * its owner. A destructor sets the stop flag, takes away what has not begun and then joins its
 * threads, or detaches the one it runs on.
 */
#include "executor.h"

#include <sorvik/host.h>

#include <algorithm>

namespace sorvik::detail {
namespace {

void Dropping(const std::function<void()>& job) noexcept {
    try {
        job();
    } catch (...) {
        // A job reports to nobody; its own code answers its failures.
    }
}

// A pool or the timer may lose its last reference on one of its own threads, which then ends
// by itself.
void JoinOrLeave(std::thread& thread) {
    if (!thread.joinable())
        return;
    // A thread cannot join itself. Detached, it can still finish, as its lambda holds the state
    // block.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

}  // namespace

CThreadPool::CThreadPool(unsigned threads) {
    for (unsigned i = 0; i < std::max(threads, 1U); ++i)
        m_threads.emplace_back([state = m_state] { Work(state); });
}

CThreadPool::~CThreadPool() {
    // Outlives the lock and the joins below, so that the destructors of dropped jobs run without
    // the mutex.
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        dropped.swap(m_state->jobs);
    }
    m_state->ready.notify_all();
    for (std::thread& thread : m_threads)
        JoinOrLeave(thread);
}

void CThreadPool::Post(std::function<void()> job) {
    {
        const std::lock_guard lock(m_state->mutex);
        // A job posted after the stop is destroyed without being run.
        if (m_state->stopping)
            return;
        m_state->jobs.push_back(std::move(job));
    }
    m_state->ready.notify_one();
}

// Jobs may call the component: the thread joins the multithreaded apartment.
void CThreadPool::Work(const std::shared_ptr<CState>& state) {
    const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    std::unique_lock lock(state->mutex);
    while (true) {
        state->ready.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        // Stopping goes before the queue: jobs still in it are not run.
        if (state->stopping)
            break;
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        Dropping(job);
        // What the job held goes before the lock: it may be the pool's last reference.
        job = nullptr;
        lock.lock();
    }
    lock.unlock();
    // Only a CoInitializeEx that succeeded, S_FALSE included, is to be balanced.
    if (initialized)
        CoUninitialize();
}

CTimer::CTimer() : m_thread([state = m_state] { Run(state); }) {}

CTimer::~CTimer() {
    decltype(CState::due) dropped;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        dropped.swap(m_state->due);
    }
    m_state->changed.notify_all();
    JoinOrLeave(m_thread);
}

CTimer::Id CTimer::After(std::chrono::milliseconds delay, std::function<void()> job) {
    const std::lock_guard lock(m_state->mutex);
    const Id id = m_state->next++;
    m_state->due.emplace(Clock::now() + delay, std::make_pair(id, std::move(job)));
    // The new job may be due before the one the thread sleeps for: with a wait of 500 ms under
    // way, one due in 100 ms must shorten it.
    m_state->changed.notify_all();
    return id;
}

void CTimer::Cancel(Id id) {
    std::function<void()> dropped;
    const std::lock_guard lock(m_state->mutex);
    auto& due = m_state->due;
    const auto it = std::find_if(due.begin(), due.end(),
                                 [id](const auto& entry) { return entry.second.first == id; });
    // Run erases an entry before it calls the job, so a job under way is not found here, nor is it
    // waited for.
    if (it == due.end())
        return;
    dropped = std::move(it->second.second);
    due.erase(it);
}

void CTimer::Run(const std::shared_ptr<CState>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        if (state->due.empty()) {
            // Each wake goes back to the loop's head, which looks at the stop flag and the
            // earliest entry anew; a spurious wake does no harm.
            state->changed.wait(lock);
            continue;
        }
        const auto first = state->due.begin();
        // A copy: a Cancel meanwhile may take the entry away.
        const Clock::time_point at = first->first;
        if (at > Clock::now()) {
            state->changed.wait_until(lock, at);
            continue;
        }
        std::function<void()> job = std::move(first->second.second);
        state->due.erase(first);
        lock.unlock();
        Dropping(job);
        // Still unlocked: the captures may hold the timer's last reference, and its destructor
        // takes this mutex.
        job = nullptr;
        lock.lock();
    }
}

CExecutor::CExecutor(unsigned workers, unsigned callbackThreads)
    : m_workers(std::make_shared<CThreadPool>(workers)),
      m_callbacks(std::make_shared<CThreadPool>(callbackThreads)) {}

}  // namespace sorvik::detail
