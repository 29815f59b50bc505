// A serial queue over a pool of the executor: the calls of one connection's (or one session's)
// callbacks, or of one session's blocking work, run one at a time and in the order they came,
// on whichever thread of the pool is free. Sorvik calls its sinks under its own locks, so they
// only queue here: a callback may then call back into the component without meeting those locks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "executor.h"

namespace sorvik::detail {

class CDispatcher : public std::enable_shared_from_this<CDispatcher> {
  public:
    // Calls of one subscription; cancelling it drops what is queued for it.
    using Token = std::uint64_t;

    static std::shared_ptr<CDispatcher> Create(std::shared_ptr<CThreadPool> pool);
    CDispatcher(const CDispatcher&) = delete;
    CDispatcher& operator=(const CDispatcher&) = delete;

    Token NewToken();
    // Queued for the pool; dropped once token is cancelled.
    void Post(Token token, std::function<void()> call);
    // Once this returns no call of token starts; one under way on another thread is waited for.
    void Cancel(Token token);
    // Drops what is queued; the call under way is waited for, unless this is its thread.
    void Stop();
    // Drops what is queued and leaves the call under way to end by itself.
    void Abandon();
    bool OnThisThread() const;

  private:
    using Queue = std::deque<std::pair<Token, std::function<void()>>>;
    // Calls in one go before the pool's other queues get their turn.
    static constexpr int kBatch = 16;

    explicit CDispatcher(std::shared_ptr<CThreadPool> pool) : m_pool(std::move(pool)) {}
    void Schedule();
    void Drain();
    // Empties the queue and the live tokens; the calls go after the lock.
    Queue Closed();

    const std::shared_ptr<CThreadPool> m_pool;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Queue m_queue;
    std::unordered_set<Token> m_live;
    Token m_next = 1;
    Token m_running = 0;
    std::thread::id m_runningOn;
    bool m_scheduled = false;  // a drain is queued on the pool or running
    bool m_stopping = false;
};

}  // namespace sorvik::detail
