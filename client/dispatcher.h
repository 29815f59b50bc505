// The thread on which a connection's (or a session's) callbacks run, one at a time and in the
// order they arrived. Sorvik calls its sinks under its own locks, so they only queue here: a
// callback may then call back into the component without meeting those locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace sorvik::detail {

class CDispatcher : public std::enable_shared_from_this<CDispatcher> {
  public:
    // Calls of one subscription; cancelling it drops what is queued for it.
    using Token = std::uint64_t;

    static std::shared_ptr<CDispatcher> Create();
    CDispatcher(const CDispatcher&) = delete;
    CDispatcher& operator=(const CDispatcher&) = delete;

    Token NewToken();
    // Queued for the thread, which starts with the first call; dropped once token is cancelled.
    void Post(Token token, std::function<void()> call);
    // Once this returns no call of token starts; one under way on another thread is waited for.
    void Cancel(Token token);
    // Drops what is queued and ends the thread (left to finish the call under way when called
    // from inside it).
    void Stop();
    bool OnThisThread() const { return std::this_thread::get_id() == m_threadId.load(); }

  private:
    CDispatcher() = default;
    void Run();

    using Queue = std::deque<std::pair<Token, std::function<void()>>>;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Queue m_queue;
    std::unordered_set<Token> m_live;
    Token m_next = 1;
    Token m_running = 0;
    bool m_stopping = false;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId;
};

}  // namespace sorvik::detail
