// The owner of a connection's poller thread, which long-polls the controller for changes and
// hands them to the sinks, and reports the connection lost after too many failed polls.
#pragma once

#include <condition_variable>

#include "messaging/channel.h"
#include "messaging/result_code.h"
#include "messaging/sorvik_app_settings.h"
#include "messaging/string_holder.h"
#include "notification/notifier_owner.h"
#include "platform/sync.h"

namespace sorvik::core {

struct CChangedFeatureAnswer;
// The poller's thread; defined with the poller.
struct CPollerThread;

class CFeatureChangeNotifier {
  public:
    // owner is the connection that contains this notifier; it is not counted. The poller
    // takes its settings from app, which outlives the notifier.
    CFeatureChangeNotifier(INotifierOwner& owner, const CSorvikApp& app)
        : m_owner(owner), m_app(app), m_channel(app) {}
    // Does not stop a poller: the owner waits for its end before it goes. Virtual as the
    // notifier is documented, though nothing derives from it.
    virtual ~CFeatureChangeNotifier() = default;
    CFeatureChangeNotifier(const CFeatureChangeNotifier&) = delete;
    CFeatureChangeNotifier& operator=(const CFeatureChangeNotifier&) = delete;

    // Starts the poller on copies of the connection's addressing strings, the thread holding a
    // reference on the owner until it ends; a running poller keeps its strings.
    // EFP_SUCCESS, or EFP_INTERNAL_ERROR when no thread can be started.
    EResult StartPoller(BSTR connectionID, BSTR url, BSTR host, BSTR page);
    bool IsPollerRunning();
    // Returns once no poller thread is recorded; the thread clears the mark as its last step
    // and wakes the waiter.
    void WaitForPollerEnd();

    // Around a RegisterFeature exchange: the poll under way meanwhile is stale, since the
    // registration stores a newer server context and delivers the new feature itself.
    void BeginRegistration();
    void EndRegistration();

  private:
    static void ThreadProcedure(CFeatureChangeNotifier* notifier);
    // The settings of a new thread, ReconnectAttempt freshly read from the store.
    CPollerSettings ReadSettings() const;
    void RunPoller(const CPollerSettings& settings);
    // With both tables empty, forgets the thread and returns true; otherwise tells whether
    // connection checks are all that is registered.
    bool EndIfUnregistered(bool& checksOnly);
    EResult PollOnce(bool& featuresPresent, bool& registrationChanged);
    // Waits while registrations are pending; true when one began since the last look.
    bool TakeRegistrationChange();
    // Wakes the waits of the two above; the caller holds the data lock.
    void Signal() { m_stateChanged.notify_all(); }
    void Deliver(const CChangedFeatureAnswer& answer);

    CStringHolder m_connectionID;
    CStringHolder m_url;
    CStringHolder m_host;
    CStringHolder m_page;
    INotifierOwner& m_owner;
    const CSorvikApp& m_app;
    // Guarded by the owner's data lock, as are the two coordination members below.
    CPollerThread* m_thread = nullptr;
    // Only the poller thread uses it, so a long poll never occupies the connection's channel.
    CChannel m_channel;
    LONG m_pendingRegistrations = 0;
    BYTE m_registrationChanged = 0;
    // Waited on with the data lock: the end of the thread, the end of the last registration.
    std::condition_variable_any m_stateChanged;
};

}  // namespace sorvik::core
