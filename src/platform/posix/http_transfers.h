// Transfers of every connection of the process run on a few shared libcurl multi handles, so
// that a connection holds no descriptor between its exchanges and only its socket during one: a
// multi handle of its own would keep a wake-up socket pair open for its whole life. No thread of
// our own drives them: a thread that waits for its transfer drives its shard's multi handle for
// every transfer there while no other thread does, and hands that over when its own wait ends.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>

namespace sorvik::http {

using Clock = std::chrono::steady_clock;

class CTransferShard;

// One transfer of an easy handle on a shard. Its owner, one thread at a time, starts, waits
// for and stops it; the callbacks of the easy handle run on whichever thread drives the shard,
// so state they share with the owner is touched only inside Locked or a wait's functions.
class CExchange {
  public:
    explicit CExchange(CURL* easy) : m_easy(easy) {}
    ~CExchange() { Stop(CURLE_OK); }
    CExchange(const CExchange&) = delete;
    CExchange& operator=(const CExchange&) = delete;

    // Attaches the easy handle to a shard with room; false when none can be made.
    bool Start();
    // Waits until reached() holds or the transfer ends; one that is still running when
    // deadline() has passed ends as timed out. Both functions run under the shard's lock.
    // Returns what reached() says at the end.
    bool WaitUntil(const std::function<bool()>& reached,
                   const std::function<Clock::time_point()>& deadline);
    // Ends a running transfer now with result.
    void Stop(CURLcode result);
    // Runs action under the shard's lock when a transfer may be running.
    void Locked(const std::function<void()>& action);
    // From a callback of the easy handle: its owner looks at the shared state again.
    void Touched();

    bool Running() const { return m_running.load(); }
    // How the transfer ended; OK while it runs.
    CURLcode Result() const { return m_result; }

  private:
    friend class CTransferShard;

    CURL* const m_easy;
    CTransferShard* m_shard = nullptr;
    std::atomic<bool> m_running{false};  // false once no other thread touches the transfer
    bool m_ended = false;                // under the shard's lock
    CURLcode m_result = CURLE_OK;
    std::condition_variable m_changed;
    bool m_touched = false;
    CExchange* m_nextTouched = nullptr;  // the shard's list of owners to wake
    CExchange* m_nextWaiting = nullptr;  // the shard's list of owners waiting
    CExchange* m_prevWaiting = nullptr;
    bool m_waiting = false;
};

}  // namespace sorvik::http
