#include "notification/feature_change_notifier.h"

#include <sorvik/efp_error.h>

#include <memory>
#include <system_error>
#include <thread>

#include "messaging/host_edge.h"
#include "messaging/sorvik_app.h"
#include "notification/changed_feature_messages.h"
#include "notification/data_lock.h"
#include "notification/method_sync.h"

namespace sorvik::core {

struct CPollerThread {
    std::thread thread;
};

namespace {

// The data lock as the standard waits take it: released while they wait, taken again after.
class CWaitableDataLock {
  public:
    explicit CWaitableDataLock(CDataLock& lock) : m_lock(lock) {}
    void lock() { m_lock.Lock(); }
    void unlock() { m_lock.Unlock(); }

  private:
    CDataLock& m_lock;
};

}  // namespace

EResult CFeatureChangeNotifier::StartPoller(BSTR connectionID, BSTR url, BSTR host, BSTR page) {
    CDataLockHold hold(m_owner.GetDataLock());
    if (m_thread != nullptr)
        return Result(EFP_SUCCESS);
    m_connectionID = BstrView(connectionID);
    m_url = BstrView(url);
    m_host = BstrView(host);
    m_page = BstrView(page);
    auto poller = std::make_unique<CPollerThread>();
    try {
        // It takes this lock before it reads any state of ours, so m_thread is set by then.
        poller->thread = std::thread(ThreadProcedure, this);
    } catch (const std::system_error&) {
        return Result(EFP_INTERNAL_ERROR);
    }
    m_thread = poller.release();
    m_owner.AddOwnerReference();
    return Result(EFP_SUCCESS);
}

bool CFeatureChangeNotifier::IsPollerRunning() {
    CDataLockHold hold(m_owner.GetDataLock());
    return m_thread != nullptr;
}

void CFeatureChangeNotifier::WaitForPollerEnd() {
    CDataLockHold hold(m_owner.GetDataLock());
    CWaitableDataLock waitable(m_owner.GetDataLock());
    m_stateChanged.wait(waitable, [this] { return m_thread == nullptr; });
}

void CFeatureChangeNotifier::BeginRegistration() {
    CDataLockHold hold(m_owner.GetDataLock());
    ++m_pendingRegistrations;
    m_registrationChanged = 1;
}

void CFeatureChangeNotifier::EndRegistration() {
    CDataLockHold hold(m_owner.GetDataLock());
    --m_pendingRegistrations;
    if (m_pendingRegistrations == 0)
        Signal();
}

void CFeatureChangeNotifier::ThreadProcedure(CFeatureChangeNotifier* notifier) {
    HoldModuleForThisThread();
    RaiseThreadPriority();
    notifier->RunPoller(notifier->ReadSettings());
}

CPollerSettings CFeatureChangeNotifier::ReadSettings() const {
    // Short of memory, the setting's default stands.
    CPollerSettings settings{1, m_app.Timings().poller};
    // Only a throw can fail here, and then the default stands.
    (void)GuardedCode([&] {
        settings = m_app.ReadPollerSettings();
        return Result(EFP_SUCCESS);
    });
    return settings;
}

// No timer of its own: the controller's long poll paces the loop, and retries follow each
// other at once. A poll refused with nothing but connection checks registered waits the
// back-off's steps before the next one, so such a controller is not asked in a tight loop.
void CFeatureChangeNotifier::RunPoller(const CPollerSettings& settings) {
    const DWORD stepPause = settings.timings.stepPause;
    DWORD retries = 0;
    LONG backOff = 0;
    for (;;) {
        bool checksOnly = false;
        if (EndIfUnregistered(checksOnly)) {
            // Giving the reference back may destroy the owner, and this notifier with it.
            INotifierOwner& owner = m_owner;
            owner.ReleaseOwnerReference();
            return;
        }
        if (checksOnly && backOff > 0) {
            --backOff;
            SleepMilliseconds(stepPause);
            continue;
        }
        bool featuresPresent = true;
        bool registrationChanged = false;
        // A poll that runs short of memory fails like one that gets no answer; nothing thrown
        // may end the thread, which would end the host.
        const EResult code =
            GuardedCode([&] { return PollOnce(featuresPresent, registrationChanged); });
        if (code == Result(EFP_SUCCESS)) {
            retries = 0;
            if (registrationChanged)
                SleepMilliseconds(stepPause);
        } else if (code == Result(EFP_GET_CHANGED_FEATURE_FAILED) && !featuresPresent) {
            backOff = settings.timings.backOffSteps;
        } else if (retries < settings.reconnectAttempts) {
            ++retries;
        } else {
            // Empties both tables, so the next look ends the thread.
            m_owner.OnConnectionLost(code);
            retries = 0;
        }
    }
}

bool CFeatureChangeNotifier::EndIfUnregistered(bool& checksOnly) {
    CDataLockHold hold(m_owner.GetDataLock());
    const bool notifications = m_owner.GetNotificationCount() > 0;
    const bool checks = m_owner.GetConnectionCheckCount() > 0;
    checksOnly = !notifications && checks;
    if (notifications || checks)
        return false;
    // The thread runs on without its object, which nobody is left to join.
    const std::unique_ptr<CPollerThread> ending(m_thread);
    ending->thread.detach();
    m_thread = nullptr;
    m_pendingRegistrations = 0;
    m_registrationChanged = 0;
    // Under the lock: a waiter that wakes needs it before it can let this notifier go.
    Signal();
    return true;
}

EResult CFeatureChangeNotifier::PollOnce(bool& featuresPresent, bool& registrationChanged) {
    featuresPresent = true;
    registrationChanged = false;
    CSafeArrayStringData names;
    m_owner.ListNotifiedFeatureNames(names);
    // Still asked with an empty Body: that keeps the connection checks alive.
    if (names.GetCount() == 0)
        featuresPresent = false;
    CStringHolder context;
    m_owner.GetServerContext(context);
    CStringHolder request;
    const CRequestHeader header{m_owner.GetClientID(), context.View(), m_connectionID.View()};
    if (const EResult code = BuildGetChangedFeatureRequest(header, names, request);
        code != Result(EFP_SUCCESS))
        return code;
    CStringHolder answerText;
    if (const EResult code =
            m_channel.SendRequest(m_url.Get(), m_host.Get(), m_page.Get(), request.Get(),
                                  ERequestEffect::kReadsOnly, answerText);
        code != Result(EFP_SUCCESS)) {
        return code;
    }
    CChangedFeatureAnswer answer;
    const EResult code = ParseGetChangedFeatureAnswer(answerText.View(), answer);
    registrationChanged = TakeRegistrationChange();
    if (code == Result(EFP_SUCCESS) && featuresPresent && !registrationChanged &&
        !answer.timedOut) {
        Deliver(answer);
    }
    return code;
}

bool CFeatureChangeNotifier::TakeRegistrationChange() {
    CDataLockHold hold(m_owner.GetDataLock());
    if (m_registrationChanged == 0)
        return false;
    CWaitableDataLock waitable(m_owner.GetDataLock());
    m_stateChanged.wait(waitable, [this] { return m_pendingRegistrations == 0; });
    m_registrationChanged = 0;
    return true;
}

// Under "DELNOTIFY", so no registration goes and the connection is not closed while sinks are
// called, and deliveries of the poller and of a registration never overlap.
void CFeatureChangeNotifier::Deliver(const CChangedFeatureAnswer& answer) {
    CMethodSync sync(m_owner.GetMethodLockObject(), kNotifyMethodLock);
    for (ULONG i = 0; i < answer.names.GetCount(); ++i) {
        m_owner.NotifyFeatureByName(answer.names.GetAt(i), answer.attributeNames.GetAt(i),
                                    answer.values.GetAt(i));
    }
    m_owner.SetServerContext(answer.serverContext.View());
}

}  // namespace sorvik::core
