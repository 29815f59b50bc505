/*
 * Runs posted calls one at a time and in order on the threads of a pool. Post queues a call under
 * its token and puts a drain on the pool unless one is there already; Drain runs calls with the
 * mutex released and goes back to the pool after a batch. One mutex guards the queue, the live
 * tokens and the record of the call under way, by which Cancel and Stop know what to wait for.
 */
#include "dispatcher.h"

#include <algorithm>

namespace sorvik::detail {
namespace {

// Callbacks must not throw; one that does is dropped, so that the queue's state stays true.
void Call(const std::function<void()>& call) noexcept {
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

std::shared_ptr<CDispatcher> CDispatcher::Create(std::shared_ptr<CThreadPool> pool) {
    return std::shared_ptr<CDispatcher>(new CDispatcher(std::move(pool)));
}

CDispatcher::Token CDispatcher::NewToken() {
    const std::lock_guard lock(m_mutex);
    m_live.insert(m_next);
    return m_next++;
}

void CDispatcher::Post(Token token, std::function<void()> call) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping || !m_live.contains(token))
            return;
        m_queue.emplace_back(token, std::move(call));
        if (m_scheduled)
            return;
        m_scheduled = true;
    }
    Schedule();
}

// The drain holds its dispatcher, and through it the pool, while it is queued and runs.
void CDispatcher::Schedule() {
    m_pool->Post([self = shared_from_this()] { self->Drain(); });
}

bool CDispatcher::OnThisThread() const {
    const std::lock_guard lock(m_mutex);
    return m_runningOn == std::this_thread::get_id();
}

void CDispatcher::Cancel(Token token) {
    // Declared before the lock, so that the dropped calls are destroyed after it is released.
    Queue dropped;
    std::unique_lock lock(m_mutex);
    m_live.erase(token);
    // Stable, to keep the order of the other tokens: cancelling 1 in 1, 2, 1, 3 leaves 2, 3.
    const auto stays = std::stable_partition(
        m_queue.begin(), m_queue.end(), [token](const auto& item) { return item.first != token; });
    std::move(stays, m_queue.end(), std::back_inserter(dropped));
    m_queue.erase(stays, m_queue.end());
    if (m_runningOn != std::this_thread::get_id())
        m_changed.wait(lock, [&] { return m_running != token; });
    lock.unlock();
}

// The caller holds m_mutex.
CDispatcher::Queue CDispatcher::Closed() {
    Queue dropped;
    m_stopping = true;
    dropped.swap(m_queue);
    m_live.clear();
    return dropped;
}

void CDispatcher::Stop() {
    std::unique_lock lock(m_mutex);
    Queue dropped = Closed();
    if (m_runningOn != std::this_thread::get_id())
        m_changed.wait(lock, [&] { return m_running == 0; });
    lock.unlock();
}

void CDispatcher::Abandon() {
    std::unique_lock lock(m_mutex);
    Queue dropped = Closed();
    lock.unlock();
}

void CDispatcher::Drain() {
    std::unique_lock lock(m_mutex);
    for (int n = 0; n < kBatch; ++n) {
        // The queue is tested and the flag cleared under one lock, so a Post is either seen here
        // or schedules a new drain.
        if (m_stopping || m_queue.empty()) {
            m_scheduled = false;
            return;
        }
        auto [token, call] = std::move(m_queue.front());
        m_queue.pop_front();
        m_running = token;
        m_runningOn = std::this_thread::get_id();
        lock.unlock();
        Call(call);
        // Before m_running is cleared, so that a waiting Cancel returns with the captures gone
        // too.
        call = nullptr;
        lock.lock();
        m_running = 0;
        m_runningOn = {};
        m_changed.notify_all();
    }
    // m_scheduled stays true, so no Post adds a second drain; 40 queued calls take runs of 16, 16
    // and 8.
    lock.unlock();
    // More is queued: back of the pool's line, so that one busy queue starves none.
    Schedule();
}

}  // namespace sorvik::detail
