// The registering methods of IFeature. A registration is told to the controller, kept in a
// table and watched by the poller; its first values are handed to the sinks before the call
// returns. Each method writes its outcome into *result and returns S_OK; only a null result
// pointer gives E_FAIL.
#include <sorvik/efp_error.h>

#include "connection/feature_dispatch.h"
#include "connection/plc_connection.h"
#include "features/feature_catalogue.h"
#include "messaging/host_edge.h"
#include "messaging/scoped_variant.h"

namespace sorvik::core {

namespace {

// A reference of the object's own for the length of a call: a sink called from inside it may
// drop the caller's last reference, and the rest of the call still needs the object.
class CSelfReference {
  public:
    explicit CSelfReference(IUnknown& object) : m_object(object) { m_object.AddRef(); }
    ~CSelfReference() { m_object.Release(); }
    CSelfReference(const CSelfReference&) = delete;
    CSelfReference& operator=(const CSelfReference&) = delete;

  private:
    IUnknown& m_object;
};

}  // namespace

// What the controller answered to a RegisterFeature: the feature's current values, whether
// they are all this sink gets now (TimeOut), and the server context that covers them.
struct CRegistrationAnswer {
    bool timeOut = false;
    CStringHolder context;
    CSafeArrayStringData names;
    CSafeArrayStringData values;
};

HRESULT CPLCConnection::RegisterFeature(IFeatureSink* sink, BSTR name, VARIANT cookie, LONG* id,
                                        LONG* result) {
    return GuardedMethod(result, [&] {
        if (result == nullptr)
            return E_FAIL;
        const CSelfReference self(*static_cast<IFeature*>(this));
        *result = ResultNumber(Result(EFP_SUCCESS));
        *result = ResultNumber(Register(sink, name, cookie, id));
        return S_OK;
    });
}

HRESULT CPLCConnection::UnregisterFeature(LONG id, LONG* result) {
    return GuardedMethod(result, [&] {
        const CMethodSync lock = LockMethods();
        if (result == nullptr)
            return E_FAIL;
        *result = ResultNumber(Result(EFP_SUCCESS));
        *result = ResultNumber(UnregisterNotification(&m_channel, id));
        return S_OK;
    });
}

HRESULT CPLCConnection::RegisterConnectionCheck(IFeatureSink* sink, LONG* id, LONG* result) {
    return GuardedMethod(result, [&] {
        if (result == nullptr)
            return E_FAIL;
        *result = ResultNumber(Result(EFP_SUCCESS));
        *result = ResultNumber(AddConnectionCheck(sink, id));
        return S_OK;
    });
}

HRESULT CPLCConnection::UnregisterConnectionCheck(LONG id, LONG* result) {
    return GuardedMethod(result, [&] {
        const CMethodSync lock = LockMethods();
        if (result == nullptr)
            return E_FAIL;
        *result = ResultNumber(Result(EFP_SUCCESS));
        m_connectionChecks.Remove(id);
        return S_OK;
    });
}

EResult CPLCConnection::Register(IFeatureSink* sink, BSTR name, const VARIANT& cookie, LONG* id) {
    if (id == nullptr || name == nullptr || sink == nullptr)
        return Result(EFP_PARAM_INVALID);
    CRecordRef<CFeature> feature(m_features.FindByName(name));
    if (!feature)
        return Result(EFP_FEATURE_INVALID);
    if (!CFeatureCatalogue::IsRegistrableFeature(BstrView(name)))
        return Result(EFP_REGISTER_FEATURE_FAILED);
    if (m_notifications.Contains(feature.Get(), sink))
        return Result(EFP_ALREADY_REGISTERED);
    // Copied before anything is sent: a cookie that cannot be copied is refused with nothing
    // to take back.
    const CScopedVariant copy(cookie);
    const CStringHolder nameCopy(BstrView(name));
    m_notifier.BeginRegistration();
    const EResult code = GuardedCode(
        [&] { return RegisterAndDispatch(sink, feature.Get(), nameCopy, copy.Get(), id); });
    m_notifier.EndRegistration();
    return code;
}

// A registration that cannot be kept and watched here is taken back at the controller too;
// the server context of its answer stays until the next registration replaces it.
EResult CPLCConnection::RegisterAndDispatch(IFeatureSink* sink, CFeature* feature,
                                            const CStringHolder& name, const VARIANT& cookie,
                                            LONG* id) {
    CRegistrationAnswer answer;
    if (const EResult code = RegisterAtController(name, answer); code != Result(EFP_SUCCESS))
        return code;
    bool added = false;
    LONG newId = 0;
    const EResult code = GuardedCode([&] {
        if (const EResult refused = m_notifications.Add(sink, feature, &cookie, &newId);
            refused != Result(EFP_SUCCESS))
            return refused;
        added = true;
        *id = newId;
        m_notifications.SetServerContext(answer.context.View());
        if (const EResult started = StartPoller(); started != Result(EFP_SUCCESS))
            return started;
        DispatchFirstValues(name, newId, answer);
        return Result(EFP_SUCCESS);
    });
    if (code != Result(EFP_SUCCESS)) {
        if (added)
            m_notifications.Remove(feature, newId);
        UnregisterAtController(name);
    }
    return code;
}

// Nothing to report: the registration has failed already.
void CPLCConnection::UnregisterAtController(const CStringHolder& name) {
    (void)GuardedCode([&] { return TellUnregistered(&m_channel, name.View()); });
}

EResult CPLCConnection::RegisterAtController(const CStringHolder& name,
                                             CRegistrationAnswer& answer) {
    CStringHolder context;
    m_notifications.GetServerContext(context);
    CStringHolder request;
    CStringHolder text;
    EResult code = Messages().BuildRegisterFeatureRequest(context.View(), name.View(), request);
    if (code == Result(EFP_SUCCESS))
        code = Exchange(m_channel, request, ERequestEffect::kChangesController, text);
    if (code == Result(EFP_SUCCESS)) {
        code = CFeatureMessages::ParseRegisterFeatureAnswer(
            text.Get(), name.View(), answer.timeOut, answer.context, answer.names, answer.values);
    }
    return code;
}

// With TimeOut the answer's values are news only to the new sink; otherwise every sink of the
// feature gets them, the new one last. Under "DELNOTIFY", so this never overlaps a delivery
// of the poller.
void CPLCConnection::DispatchFirstValues(const CStringHolder& name, LONG id,
                                         const CRegistrationAnswer& answer) {
    const CMethodSync lock = LockMethods();
    if (answer.timeOut) {
        CRecordRef<CNotification> record(m_notifications.Find(id));
        if (record)
            NotifyOne(record.Get(), answer.names.Get(), answer.values.Get());
        return;
    }
    CRecordRef<CFeature> feature(m_features.FindByName(name.Get()));
    if (feature)
        NotifyFeature(m_dataLock, feature.Get(), answer.names.Get(), answer.values.Get());
}

EResult CPLCConnection::AddConnectionCheck(IFeatureSink* sink, LONG* id) {
    if (id == nullptr || sink == nullptr)
        return Result(EFP_PARAM_INVALID);
    if (m_connectionChecks.ContainsSink(sink))
        return Result(EFP_ALREADY_REGISTERED);
    LONG newId = 0;
    if (const EResult code = m_connectionChecks.Add(sink, &newId); code != Result(EFP_SUCCESS))
        return code;
    *id = newId;
    if (const EResult code = StartPoller(); code != Result(EFP_SUCCESS)) {
        m_connectionChecks.Remove(newId);
        return code;
    }
    return Result(EFP_SUCCESS);
}

EResult CPLCConnection::StartPoller() {
    return m_notifier.StartPoller(m_connectionID.Get(), m_url.Get(), m_host.Get(), m_page.Get());
}

}  // namespace sorvik::core
