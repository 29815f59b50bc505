// A Session's state machine: the connection now and the ones it replaced, the watches it keeps
// across outages, and two queues on the Plc's executor: its work (attempts to connect,
// registrations at a restoration, read-backs), one step at a time on the workers, and its
// callbacks, in order on the callback pool. The backoff's waits are the executor's timer: the
// session owns no thread. One mutex guards all of it; it is never held during a call into the
// component or a callback.
#pragma once

#include <sorvik/client.h>

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "connection_core.h"
#include "dispatcher.h"
#include "watch_feed.h"

namespace sorvik::detail {

class SessionCore : public std::enable_shared_from_this<SessionCore> {
  public:
    SessionCore(Plc plc, std::string target, StateCallback onState, Backoff backoff);
    // The first connection, which throws its Error with kOrThrow and is left to the work queue
    // with kWhenReachable.
    void Start(SessionStart start);
    // Ends every callback and drops the work not begun; a step under way ends by itself, and
    // the connections are released in the background.
    void Stop();

    SessionEvent State() const;
    std::vector<FeatureInfo> Features() const;
    Attributes Get(std::string_view feature, const Attributes& filter);
    void Set(std::string_view feature, const Attributes& attributes);
    std::unique_ptr<Registration> Watch(std::string_view feature, ChangeCallback callback);
    // With inBackground, the unregistration is left to the workers and no code comes back.
    std::error_code Unwatch(CDispatcher::Token token, bool inBackground);

  private:
    struct CKeptWatch {
        std::string feature;
        std::shared_ptr<CWatchFeed> feed;
        unsigned generation = 0;  // of the connection it is registered on; 0: none
        std::unique_ptr<Registration> registration;
    };
    using Lock = std::unique_lock<std::mutex>;

    // One step of the work queue: an attempt that is due, the start of a reconnection, or a
    // read-back; it queues the next when more is to do.
    void Step();
    // Queues a step unless one is queued; m_mutex held.
    void Kick();
    // Counts the next attempt and makes it due, after its wait, or gives up; m_mutex held.
    void NextAttempt();
    void AttemptDue();
    void Attempt(Lock& lock);
    // Connects and watches for the loss; the code of a failure.
    std::error_code Open(unsigned generation, std::shared_ptr<ConnectionCore>& core,
                         std::unique_ptr<Registration>& check);
    void RegisterWatches(Lock& lock);
    // Reads every feature watched on the connection now, for what its feed has to pass on.
    void ReadBack(Lock& lock);
    // Registers one kept watch on the connection now, which is of generation; the code.
    std::error_code Register(Lock& lock, CDispatcher::Token token, unsigned generation);
    void OnLost(unsigned generation, std::error_code code);
    // A failure of generation's connection, noted under the lock; the worker reconnects.
    void MarkLost(unsigned generation, std::error_code code);
    void Emit(const SessionEvent& event);
    std::chrono::milliseconds Delay(unsigned attempt);
    // The connection now and its generation; throws EFP_CONNECTION_FAILURE while it is lost.
    std::shared_ptr<ConnectionCore> Current(unsigned& generation, const std::string& what) const;
    // Passes a call's code up, marking the connection lost when the exchange failed.
    void Checked(const ConnectionCore& core, std::string_view feature, std::error_code code,
                 unsigned generation, const std::string& what);

    const Plc m_plc;
    const std::string m_target;
    const Backoff m_backoff;
    const std::shared_ptr<const StateCallback> m_onState;
    const std::shared_ptr<CExecutor> m_executor;
    const std::shared_ptr<CDispatcher> m_dispatcher;
    const std::shared_ptr<CDispatcher> m_work;
    const CDispatcher::Token m_stateToken;
    const CDispatcher::Token m_lossToken;
    const CDispatcher::Token m_workToken;

    mutable std::mutex m_mutex;
    std::shared_ptr<ConnectionCore> m_connection;  // null while lost
    std::unique_ptr<Registration> m_check;
    unsigned m_generation = 0;
    std::vector<std::shared_ptr<ConnectionCore>> m_retired;  // released after the restoration
    std::map<CDispatcher::Token, CKeptWatch> m_watches;
    SessionEvent m_state;
    bool m_lost = false;         // a reconnection is to begin
    bool m_attemptDue = false;   // its next attempt is to run now
    unsigned m_attempt = 0;      // of the reconnection under way
    std::error_code m_last;      // of its attempt before
    CTimer::Id m_wait = 0;       // the wait before the next attempt; 0: none
    bool m_readBackDue = false;  // a registration ran since the last read-back
    bool m_stepQueued = false;
    bool m_stopping = false;
    std::mt19937 m_random{std::random_device{}()};
};

// A watch of the session: kept across outages, removed from the connection of the moment.
class CSessionRegistration final : public Registration {
  public:
    CSessionRegistration(std::weak_ptr<SessionCore> core, CDispatcher::Token token)
        : m_core(std::move(core)), m_token(token) {}
    std::error_code Cancel() override;
    void Drop() override;

  private:
    std::weak_ptr<SessionCore> m_core;
    CDispatcher::Token m_token;
};

}  // namespace sorvik::detail
