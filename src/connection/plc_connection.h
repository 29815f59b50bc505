// The connection object: one open connection to one controller, with the features it offered,
// the caller's registrations, its own channel, the change notifier and the data lock. Only
// Connect creates it; it lives as long as COM references to it exist.
#pragma once

#include <sorvik/sorvik.h>

#include <atomic>

#include "automation/dual_interface.h"
#include "connection/connection_check_table.h"
#include "connection/feature_list.h"
#include "connection/feature_messages.h"
#include "connection/notification_table.h"
#include "messaging/channel.h"
#include "messaging/module_lock.h"
#include "messaging/result_code.h"
#include "messaging/string_holder.h"
#include "notification/data_lock.h"
#include "notification/feature_change_notifier.h"
#include "notification/method_sync.h"
#include "notification/notifier_owner.h"

namespace sorvik::core {

struct CRegistrationAnswer;

// ISupportErrorInfo comes first in the object's layout, IFeature second; callers get IFeature.
class CPLCConnection : public ISupportErrorInfo,
                       public CDualInterface<IFeature, IID_IFeature>,
                       public INotifierOwner {
  public:
    // A new object with no reference yet, whose channels take their settings from app;
    // E_OUTOFMEMORY when it cannot be allocated.
    static HRESULT CreateInstance(const CSorvikApp& app, CPLCConnection** object);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

    // The IFeature methods (feature_methods*.cpp).
    HRESULT STDMETHODCALLTYPE GetFeature(BSTR name, VARIANT* names, VARIANT* values,
                                         LONG* result) override;
    HRESULT STDMETHODCALLTYPE SetFeature(BSTR name, VARIANT names, VARIANT values,
                                         LONG* result) override;
    HRESULT STDMETHODCALLTYPE RegisterFeature(IFeatureSink* sink, BSTR name, VARIANT cookie,
                                              LONG* id, LONG* result) override;
    HRESULT STDMETHODCALLTYPE UnregisterFeature(LONG id, LONG* result) override;
    HRESULT STDMETHODCALLTYPE RegisterConnectionCheck(IFeatureSink* sink, LONG* id,
                                                      LONG* result) override;
    HRESULT STDMETHODCALLTYPE UnregisterConnectionCheck(LONG id, LONG* result) override;

    virtual ~CPLCConnection();
    // Drops a reference; when only the running poller's is left, the caller has let go and the
    // connection closes with messages.
    virtual ULONG InternalRelease();
    // Closes with messages if still connected, then waits for the poller to end.
    virtual void FinalRelease();

    // Takes over what Connect read: the features in the answer's order and the endpoint.
    // EFP_NO_MEMORY (after telling the controller to disconnect) when a feature cannot be kept.
    EResult InitConnection(BSTR url, BSTR host, BSTR page, BSTR connectionID,
                           const CSafeArrayStringData& featureNames);
    // With a channel: unregisters every registration (up to the first failure) and sends
    // Disconnect; without one nothing is sent. The tables and the list are emptied either way.
    void CloseConnection(CChannel* channel);
    // Removes registration id locally, then tells the controller; EFP_NOTIFICATION_ID_INVALID
    // for an unknown id or a registration without a feature.
    EResult UnregisterNotification(CChannel* channel, LONG id);
    // The UnregisterFeature exchange for feature name.
    EResult TellUnregistered(CChannel* channel, OleStringView name);

    // What the notifier needs of its owner.
    CDataLock& GetDataLock() override { return m_dataLock; }
    const void* GetMethodLockObject() const override { return this; }
    OleStringView GetClientID() const override { return m_clientID.View(); }
    void AddOwnerReference() override { AddRef(); }
    void ReleaseOwnerReference() override { Release(); }
    void ListNotifiedFeatureNames(CSafeArrayStringData& names) override;
    bool NotifyFeatureByName(BSTR name, const VARIANT& names, const VARIANT& values) override;
    void GetServerContext(CStringHolder& context) override;
    void SetServerContext(OleStringView context) override;
    LONG GetNotificationCount() override { return m_notifications.GetCount(); }
    LONG GetConnectionCheckCount() override { return m_connectionChecks.GetCount(); }
    void OnConnectionLost(EResult code) override;

  private:
    explicit CPLCConnection(const CSorvikApp& app);

    // The "DELNOTIFY" method lock of this connection, held for the guard's scope.
    CMethodSync LockMethods() const;
    CFeatureMessages Messages() const;
    EResult Exchange(CChannel& channel, const CStringHolder& request, ERequestEffect effect,
                     CStringHolder& answer);
    void SendDisconnect(CChannel& channel, BSTR url, BSTR host, BSTR page, BSTR connectionID);

    // IFeature steps, each returning the result code.
    EResult ReadFeature(BSTR name, VARIANT* names, VARIANT* values);
    EResult ReadAttributes(BSTR name, CSafeArrayStringData& names, CSafeArrayStringData& values);
    EResult WriteAttributes(BSTR name, CSafeArrayStringData& names, CSafeArrayStringData& values);
    enum class EAccess { kRead, kWrite };
    EResult ExchangeAttributes(EAccess access, BSTR name, CSafeArrayStringData& names,
                               CSafeArrayStringData& values);
    EResult Register(IFeatureSink* sink, BSTR name, const VARIANT& cookie, LONG* id);
    EResult RegisterAndDispatch(IFeatureSink* sink, CFeature* feature, const CStringHolder& name,
                                const VARIANT& cookie, LONG* id);
    EResult RegisterAtController(const CStringHolder& name, CRegistrationAnswer& answer);
    void UnregisterAtController(const CStringHolder& name);
    void DispatchFirstValues(const CStringHolder& name, LONG id, const CRegistrationAnswer& answer);
    EResult AddConnectionCheck(IFeatureSink* sink, LONG* id);
    EResult StartPoller();

    // First member: given back last.
    CModuleLockHolder m_moduleLock;
    // The "DELNOTIFY" name, open for the object's life, so that locking it never allocates.
    mutable CNamedMutex m_notifyName;
    std::atomic<LONG> m_count{0};
    CStringHolder m_clientID;
    CStringHolder m_connectionID;
    CStringHolder m_url;
    CStringHolder m_host;
    CStringHolder m_page;
    CFeatureList m_features;
    CChannel m_channel;
    CNotificationTable m_notifications;
    CConnectionCheckTable m_connectionChecks;
    CFeatureChangeNotifier m_notifier;
    CDataLock m_dataLock;
    // Closes by the caller's thread and by the poller may overlap.
    std::atomic<bool> m_disconnected{true};
};

}  // namespace sorvik::core
