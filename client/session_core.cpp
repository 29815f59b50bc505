/*
 * Keeps a host's session with one controller going: calls use the connection of the moment, and a
 * failed exchange or a loss report retires it and starts a reconnection. A loss or a registration
 * sets a flag and kicks the work queue, where Step turns the flags into waits, attempts and
 * read-backs. The generation ties calls, watches and loss reports to the connection they were made
 * on. Methods that take a Lock release it around component calls and hold it again on return, so
 * state read before such a call may have changed.
 */
#include "session_core.h"

#include <algorithm>
#include <cmath>

#include "error.h"
#include "finisher.h"

namespace sorvik::detail {
namespace {

using EKind = CConnectionRegistration::EKind;

bool ExchangeFailed(std::error_code code) {
    return code == EFP_CONNECTION_FAILURE;
}

// A connection that the component closed on a loss has no features left; the session hears
// of the loss a moment later.
bool ClosedOnLoss(const ConnectionCore& core, std::string_view feature, std::error_code code) {
    return code == EFP_FEATURE_INVALID && core.Offers(feature);
}

}  // namespace

// Members are initialized in declaration order: the dispatchers need the executor taken from the
// Plc, and each token needs its dispatcher.
SessionCore::SessionCore(Plc plc, std::string target, StateCallback onState, Backoff backoff)
    : m_plc(std::move(plc)),
      m_target(std::move(target)),
      m_backoff(backoff),
      m_onState(std::make_shared<const StateCallback>(std::move(onState))),
      m_executor(m_plc.m_core->Executor()),
      m_dispatcher(CDispatcher::Create(m_executor->Callbacks())),
      m_work(CDispatcher::Create(m_executor->Workers())),
      m_stateToken(m_dispatcher->NewToken()),
      m_lossToken(m_dispatcher->NewToken()),
      m_workToken(m_work->NewToken()) {}

// A shared_ptr must own the session already, since Kick calls shared_from_this. With
// kWhenReachable, m_lost sends the first Step to NextAttempt, which makes attempt 1 due without a
// wait.
void SessionCore::Start(SessionStart start) {
    const std::lock_guard lock(m_mutex);
    if (start == SessionStart::kWhenReachable) {
        m_lost = true;
        Emit({SessionState::kReconnecting, {}, 1, {}});
        Kick();
        return;
    }
    std::shared_ptr<ConnectionCore> core;
    std::unique_ptr<Registration> check;
    Check(Open(1, core, check), "Connect " + m_target);
    m_connection = std::move(core);
    m_check = std::move(check);
    m_generation = 1;
    Emit({SessionState::kConnected, {}, 0, {}});
}

void SessionCore::Stop() {
    std::vector<std::shared_ptr<ConnectionCore>> released;
    {
        const std::lock_guard lock(m_mutex);
        // Set first, under the lock: Kick, MarkLost and Attempt test it, so a timer that has fired
        // already or a late loss report starts nothing more.
        m_stopping = true;
        if (m_wait != 0)
            m_executor->Timer().Cancel(m_wait);
        if (m_connection)
            released.push_back(std::move(m_connection));
        m_check.reset();
        std::move(m_retired.begin(), m_retired.end(), std::back_inserter(released));
        m_retired.clear();
        for (auto& [token, watch] : m_watches)
            watch.registration.reset();
    }
    // A step under way ends by itself and drops what it opened.
    m_work->Abandon();
    m_dispatcher->Stop();
    // Each release closes its connection at the controller, when it was not lost already.
    if (!released.empty()) {
        FinishInBackground(m_executor->Workers(),
                           [released = std::move(released)]() mutable { released.clear(); });
    }
}

SessionEvent SessionCore::State() const {
    const std::lock_guard lock(m_mutex);
    return m_state;
}

std::vector<FeatureInfo> SessionCore::Features() const {
    const std::lock_guard lock(m_mutex);
    return m_connection ? m_connection->Features() : std::vector<FeatureInfo>();
}

std::shared_ptr<ConnectionCore> SessionCore::Current(unsigned& generation,
                                                     const std::string& what) const {
    const std::lock_guard lock(m_mutex);
    if (!m_connection) {
        throw Error(make_error_code(EFP_CONNECTION_FAILURE),
                    what + ": the controller is lost, the session reconnects");
    }
    // The caller's own pointer keeps the connection alive if MarkLost retires it during the call;
    // the generation read with it says which connection a failure belongs to.
    generation = m_generation;
    return m_connection;
}

void SessionCore::Checked(const ConnectionCore& core, std::string_view feature,
                          std::error_code code, unsigned generation, const std::string& what) {
    // Turned into a connection failure, so that the reconnection starts now and the host gets the
    // same code as for a failed exchange.
    if (ClosedOnLoss(core, feature, code))
        code = make_error_code(EFP_CONNECTION_FAILURE);
    if (ExchangeFailed(code)) {
        const std::lock_guard lock(m_mutex);
        MarkLost(generation, code);
    }
    Check(code, what);
}

Attributes SessionCore::Get(std::string_view feature, const Attributes& filter) {
    const std::string what = "Get " + std::string(feature);
    unsigned generation = 0;
    const std::shared_ptr<ConnectionCore> core = Current(generation, what);
    Attributes out;
    Checked(*core, feature, core->Get(feature, filter, out), generation, what);
    return out;
}

void SessionCore::Set(std::string_view feature, const Attributes& attributes) {
    const std::string what = "Set " + std::string(feature);
    unsigned generation = 0;
    const std::shared_ptr<ConnectionCore> core = Current(generation, what);
    Checked(*core, feature, core->Set(feature, attributes), generation, what);
}

std::unique_ptr<Registration> SessionCore::Watch(std::string_view feature,
                                                 ChangeCallback callback) {
    const CDispatcher::Token token = m_dispatcher->NewToken();
    Lock lock(m_mutex);
    // Entered before the registration, so that a loss during it leaves the watch kept for the
    // restoration. Such a loss is no error to the host; another code removes the entry and is
    // thrown.
    CKeptWatch& watch = m_watches[token];
    watch.feature = feature;
    watch.feed = std::make_shared<CWatchFeed>(std::move(callback));
    // While the controller is lost the worker registers it at the restoration.
    if (m_connection) {
        const unsigned generation = m_generation;
        const std::shared_ptr<ConnectionCore> core = m_connection;
        const std::error_code code = Register(lock, token, generation);
        if (ExchangeFailed(code)) {
            MarkLost(generation, code);
        } else if (code && !ClosedOnLoss(*core, feature, code)) {
            m_watches.erase(token);
            lock.unlock();
            m_dispatcher->Cancel(token);
            throw Error(code, "Watch " + std::string(feature));
        }
    }
    return std::make_unique<CSessionRegistration>(weak_from_this(), token);
}

std::error_code SessionCore::Register(Lock& lock, CDispatcher::Token token, unsigned generation) {
    CKeptWatch& watch = m_watches.at(token);
    // Claims the watch before the lock is released, so that RegisterWatches passes over it and
    // does not register it twice on one connection.
    watch.generation = generation;
    const std::shared_ptr<ConnectionCore> core = m_connection;
    const std::string feature = watch.feature;
    const std::shared_ptr<CWatchFeed> feed = watch.feed;
    lock.unlock();
    // Queued before the component is asked for changes, so the feed hears of the registration
    // ahead of its first change.
    m_dispatcher->Post(token, [feed] { feed->Registering(); });
    std::int32_t id = 0;
    const std::error_code code = core->Watch(
        feature, token, [feed](const Change& change) { feed->FromComponent(change); }, id);
    lock.lock();
    if (code)
        return code;
    m_readBackDue = true;
    Kick();
    auto registration =
        std::make_unique<CConnectionRegistration>(core, EKind::kChanges, id, token, false);
    // A connection lost meanwhile removes the registration when it closes.
    if (m_connection != core)
        return {};
    // Looked up again by token: an Unwatch during the component call erased the entry but found no
    // registration to cancel, so that falls to this call.
    const auto kept = m_watches.find(token);
    if (kept != m_watches.end()) {
        kept->second.registration = std::move(registration);
        return {};
    }
    // Removed by the host meanwhile.
    lock.unlock();
    registration->Cancel();
    lock.lock();
    return {};
}

// Takes the entry out under the lock, so a second call for the token finds nothing and succeeds.
// The registration is empty while the controller is lost or while Register still waits for the
// component.
std::error_code SessionCore::Unwatch(CDispatcher::Token token, bool inBackground) {
    std::unique_ptr<Registration> registration;
    {
        const std::lock_guard lock(m_mutex);
        const auto kept = m_watches.find(token);
        if (kept == m_watches.end())
            return {};
        registration = std::move(kept->second.registration);
        m_watches.erase(kept);
    }
    m_dispatcher->Cancel(token);
    if (inBackground && registration) {
        FinishInBackground(m_executor->Workers(),
                           [registration = std::shared_ptr<Registration>(std::move(registration))] {
                               registration->Cancel();
                           });
        return {};
    }
    const std::error_code code = registration ? registration->Cancel() : std::error_code();
    // A connection that is gone, or closed by its poller before the session heard of the loss,
    // has removed the registration already.
    if (ExchangeFailed(code) || code == EFP_NOTIFICATION_ID_INVALID)
        return {};
    return code;
}

// Uses only const members, so Attempt can call it without the lock. A connection whose loss cannot
// be watched is dropped and counts as a failed attempt.
std::error_code SessionCore::Open(unsigned generation, std::shared_ptr<ConnectionCore>& core,
                                  std::unique_ptr<Registration>& check) {
    std::string path;
    try {
        path = m_plc.ResolvedPath(m_target);
    } catch (const Error& e) {
        return e.code();
    }
    if (const std::error_code code = ConnectionCore::Open(m_plc.m_core, path, m_dispatcher, core))
        return code;
    // Weak, because the session owns the connection this callback is registered on; a strong
    // pointer could keep both alive.
    const std::weak_ptr<SessionCore> self = weak_from_this();
    std::int32_t id = 0;
    const std::error_code code = core->WatchLoss(
        m_lossToken,
        [self, generation](std::error_code lost) {
            if (const std::shared_ptr<SessionCore> session = self.lock())
                session->OnLost(generation, lost);
        },
        id);
    if (code) {
        core.reset();
        return code;
    }
    check = std::make_unique<CConnectionRegistration>(core, EKind::kLoss, id, m_lossToken, false);
    return {};
}

void SessionCore::OnLost(unsigned generation, std::error_code code) {
    const std::lock_guard lock(m_mutex);
    MarkLost(generation, code);
}

void SessionCore::MarkLost(unsigned generation, std::error_code code) {
    // One loss can be reported by its callback, a failed call and a read-back, but only the first
    // report counts. With generation 2 lost, a second report finds no connection, and once
    // generation 3 is up, a late report for 2 does not match.
    if (m_stopping || !m_connection || generation != m_generation)
        return;
    // The lost connection goes only after the restoration: by then its poller has usually
    // closed it, so its release sends nothing to a controller that is not there.
    m_retired.push_back(std::move(m_connection));
    m_check.reset();
    // Zero matches no connection, since generations in use start at 1, so RegisterWatches takes
    // these watches up again.
    for (auto& [token, watch] : m_watches) {
        watch.registration.reset();
        watch.generation = 0;
    }
    m_lost = true;
    Emit({SessionState::kLost, code, 0, {}});
    Kick();
}

// Queued under the lock, so that events reach the host in the order of the states.
void SessionCore::Emit(const SessionEvent& event) {
    m_state = event;
    if (*m_onState)
        m_dispatcher->Post(m_stateToken, [callback = m_onState, event] { (*callback)(event); });
}

std::chrono::milliseconds SessionCore::Delay(unsigned attempt) {
    // The spread is applied after the limit and can pass it. With first 500 ms, factor 2, most
    // 30000 ms and jitter 0.2, attempt 3 gives 2000 ms, spread over 1600 to 2400; attempt 8 is cut
    // from 64000 to 30000 and may reach 36000. Attempts count from 1: for 0 the unsigned
    // subtraction would wrap.
    const double nominal =
        std::min(static_cast<double>(m_backoff.first.count()) *
                     std::pow(m_backoff.factor, static_cast<double>(attempt - 1)),
                 static_cast<double>(m_backoff.most.count()));
    std::uniform_real_distribution<double> spread(-m_backoff.jitter, m_backoff.jitter);
    return std::chrono::milliseconds(std::lround(nominal * (1.0 + spread(m_random))));
}

void SessionCore::Kick() {
    // The flag is cleared when a step begins, so a Kick during a running step queues one more and
    // its work is not missed.
    if (m_stepQueued || m_stopping)
        return;
    m_stepQueued = true;
    // The step holds the session, so that it may outlive the host's Session by an exchange.
    m_work->Post(m_workToken, [self = shared_from_this()] { self->Step(); });
}

void SessionCore::Step() {
    Lock lock(m_mutex);
    m_stepQueued = false;
    if (m_stopping)
        return;
    // One job per step, a due attempt first. A read-back left over from a lost connection finds
    // none and does nothing; registrations at the restoration ask for a new one.
    if (m_attemptDue) {
        m_attemptDue = false;
        Attempt(lock);
    } else if (m_lost) {
        m_lost = false;
        m_attempt = 0;
        m_last = {};
        NextAttempt();
    } else if (m_readBackDue) {
        ReadBack(lock);
    }
    if (m_attemptDue || m_lost || m_readBackDue)
        Kick();
}

// A session started without its controller tries it at once, and told kReconnecting then.
void SessionCore::NextAttempt() {
    // Counted before the test: with maxAttempts 3, the call after the third failure makes it 4,
    // and kGaveUp reports 3 attempts. No further attempt is queued then. Zero sets no limit.
    ++m_attempt;
    if (m_backoff.maxAttempts != 0 && m_attempt > m_backoff.maxAttempts) {
        Emit({SessionState::kGaveUp, m_last, m_attempt - 1, {}});
        return;
    }
    // Step sees the flag on its way out and queues the attempt. If that fails, attempt 2 is the
    // first to wait.
    if (m_generation == 0 && m_attempt == 1) {
        m_attemptDue = true;
        return;
    }
    const std::chrono::milliseconds delay = Delay(m_attempt);
    Emit({SessionState::kReconnecting, m_last, m_attempt, delay});
    // The wait does not hold the session: one that ends meanwhile is not kept for it.
    m_wait = m_executor->Timer().After(delay, [self = weak_from_this()] {
        if (const std::shared_ptr<SessionCore> session = self.lock())
            session->AttemptDue();
    });
}

void SessionCore::AttemptDue() {
    const std::lock_guard lock(m_mutex);
    // NextAttempt stores the id under this same lock, so it cannot overwrite the 0 afterwards.
    m_wait = 0;
    m_attemptDue = true;
    Kick();
}

void SessionCore::Attempt(Lock& lock) {
    // A failed attempt leaves m_generation as it is: after generation 1 is lost, each try is for 2
    // until one succeeds.
    const unsigned generation = m_generation + 1;
    lock.unlock();
    std::shared_ptr<ConnectionCore> core;
    std::unique_ptr<Registration> check;
    const std::error_code code = Open(generation, core, check);
    lock.lock();
    // Stop may have run during Open, so even a good connection can end here. It is released
    // without the lock.
    if (m_stopping || code) {
        lock.unlock();
        check.reset();
        core.reset();
        lock.lock();
        m_last = code;
        if (!m_stopping)
            NextAttempt();
        return;
    }
    const bool first = m_generation == 0;
    m_connection = std::move(core);
    m_check = std::move(check);
    m_generation = generation;
    // Taken out before RegisterWatches, which may lose the new connection and retire it too; that
    // one has to wait for the next restoration.
    std::vector<std::shared_ptr<ConnectionCore>> retired;
    retired.swap(m_retired);
    // Queued before the watches are registered, so the host hears of the connection before the
    // changes they bring.
    Emit({first ? SessionState::kConnected : SessionState::kRestored,
          {},
          first ? 0 : m_attempt,
          {}});
    RegisterWatches(lock);
    lock.unlock();
    retired.clear();
    lock.lock();
}

// Watches added meanwhile are claimed here too; one that a host registers itself is skipped. A
// watch that cannot be registered again fails the restoration, whatever the code.
void SessionCore::RegisterWatches(Lock& lock) {
    // Searches from the start on each pass, because Register releases the lock and the map may
    // change meanwhile.
    while (m_connection && !m_stopping) {
        const unsigned generation = m_generation;
        const auto pending =
            std::find_if(m_watches.begin(), m_watches.end(),
                         [&](const auto& kept) { return kept.second.generation != generation; });
        if (pending == m_watches.end())
            return;
        const std::shared_ptr<ConnectionCore> core = m_connection;
        const std::string feature = pending->second.feature;
        if (const std::error_code code = Register(lock, pending->first, generation)) {
            // A connection closed on a loss is left to its own loss report; otherwise MarkLost
            // starts a new reconnection, counted from attempt 1.
            if (!ClosedOnLoss(*core, feature, code))
                MarkLost(generation, code);
            return;
        }
    }
}

// A registration makes the component drop the answer of a poll that waited meanwhile, and any
// change in it, so after registrations every watched feature is read once; a feed passes on
// only what its host was not told. A read fails as the calls of the host do.
void SessionCore::ReadBack(Lock& lock) {
    // Cleared first, so that a registration during the reads makes another read-back due.
    m_readBackDue = false;
    struct CRead {
        CDispatcher::Token token;
        std::string feature;
        std::shared_ptr<CWatchFeed> feed;
    };
    const unsigned generation = m_generation;
    const std::shared_ptr<ConnectionCore> core = m_connection;
    if (!core)
        return;
    std::vector<CRead> reads;
    for (const auto& [token, watch] : m_watches) {
        if (watch.generation == generation && watch.registration)
            reads.push_back({token, watch.feature, watch.feed});
    }
    for (const CRead& read : reads) {
        if (m_stopping || m_connection != core)
            return;
        lock.unlock();
        // Taken before the read, so that a change delivered during it is not counted in and the
        // feed can tell the two apart.
        const std::uint64_t seen = read.feed->Deliveries();
        Attributes now;
        const std::error_code code = core->Get(read.feature, {}, now);
        if (!code) {
            m_dispatcher->Post(read.token, [feed = read.feed, now = std::move(now), seen] {
                feed->FromRead(now, seen);
            });
        }
        lock.lock();
        if (ExchangeFailed(code)) {
            MarkLost(generation, code);
            return;
        }
    }
}

std::error_code CSessionRegistration::Cancel() {
    // A host may keep its registration longer than the session; there is nothing left to remove
    // then, and this succeeds.
    const std::shared_ptr<SessionCore> core = m_core.lock();
    return core ? core->Unwatch(m_token, false) : std::error_code();
}

void CSessionRegistration::Drop() {
    if (const std::shared_ptr<SessionCore> core = m_core.lock())
        core->Unwatch(m_token, true);
}

}  // namespace sorvik::detail
