#include "connection/plc_connection.h"

#include <sorvik/efp_error.h>

#include <limits>

#include "connection/feature_dispatch.h"
#include "messaging/host_edge.h"
#include "messaging/scoped_variant.h"
#include "messaging/sorvik_app.h"

namespace sorvik::core {

namespace {

// Stored in the count while the object is destroyed, so that references taken and dropped
// meanwhile never bring it to zero a second time.
constexpr LONG kDestructionGuard = std::numeric_limits<LONG>::min() / 2;

}  // namespace

// Construction copies strings too; short of memory there, the object cannot be had either.
HRESULT CPLCConnection::CreateInstance(const CSorvikApp& app, CPLCConnection** object) {
    *object = nullptr;
    return GuardedHResult([&] {
        *object = new CPLCConnection(app);
        return S_OK;
    });
}

// The data lock is built after the lists and tables, which only keep its address meanwhile.
CPLCConnection::CPLCConnection(const CSorvikApp& app)
    : m_notifyName(this, kNotifyMethodLock),
      m_features(GetDataLock()),
      m_channel(app),
      m_notifications(GetDataLock()),
      m_connectionChecks(GetDataLock()),
      m_notifier(*this, app) {
    m_clientID = OleStringView(CSorvikApp::MakeClientID(this));
}

CPLCConnection::~CPLCConnection() {
    m_count = kDestructionGuard;
    FinalRelease();
}

HRESULT CPLCConnection::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    const struct {
        const IID& iid;
        void* pointer;
    } interfaces[] = {
        {IID_IUnknown, static_cast<IFeature*>(this)},
        {IID_IDispatch, static_cast<IFeature*>(this)},
        {IID_IFeature, static_cast<IFeature*>(this)},
        {IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(this)},
    };
    for (const auto& entry : interfaces) {
        if (entry.iid == riid) {
            *ppv = entry.pointer;
            AddRef();
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

ULONG CPLCConnection::AddRef() {
    return static_cast<ULONG>(++m_count);
}

ULONG CPLCConnection::Release() {
    const ULONG count = InternalRelease();
    if (count == 0)
        delete this;
    return count;
}

HRESULT CPLCConnection::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IFeature ? S_OK : S_FALSE;
}

// Dropping the second last reference while the poller runs means the caller has let go: the one
// left is the poller's own, and it will not drop it before the tables are empty. The close runs
// before our reference goes, since a poller that ends meanwhile may drop the last one and
// destroy the object.
ULONG CPLCConnection::InternalRelease() {
    if (m_count == 2 && m_notifier.IsPollerRunning()) {
        const CMethodSync lock = LockMethods();
        CloseConnection(&m_channel);
    }
    return static_cast<ULONG>(--m_count);
}

void CPLCConnection::FinalRelease() {
    const CMethodSync lock = LockMethods();
    CloseConnection(&m_channel);
    m_notifier.WaitForPollerEnd();
}

EResult CPLCConnection::InitConnection(BSTR url, BSTR host, BSTR page, BSTR connectionID,
                                       const CSafeArrayStringData& featureNames) {
    const EResult code = GuardedCode([&] {
        for (ULONG i = 0; i < featureNames.GetCount(); ++i) {
            if (const EResult failed = m_features.Add(BstrView(featureNames.GetAt(i)));
                failed != Result(EFP_SUCCESS))
                return failed;
        }
        m_connectionID = BstrView(connectionID);
        m_url = BstrView(url);
        m_host = BstrView(host);
        m_page = BstrView(page);
        return Result(EFP_SUCCESS);
    });
    if (code != Result(EFP_SUCCESS)) {
        SendDisconnect(m_channel, url, host, page, connectionID);
        m_features.Clear();
        return code;
    }
    m_disconnected = false;
    return code;
}

void CPLCConnection::CloseConnection(CChannel* channel) {
    if (m_disconnected)
        return;
    if (channel != nullptr) {
        // The connection goes locally whatever the controller could be told.
        (void)GuardedCode([&] {
            CScopedVariant ids;
            m_notifications.ListIds(ids.Put());
            CSafeArrayLongData list(ids.Get());
            EResult code = Result(EFP_SUCCESS);
            for (ULONG i = 0; i < list.GetCount() && code == Result(EFP_SUCCESS); ++i)
                code = UnregisterNotification(channel, list.GetAt(i));
            return code;
        });
        SendDisconnect(*channel, m_url.Get(), m_host.Get(), m_page.Get(), m_connectionID.Get());
    }
    m_connectionChecks.Clear();
    m_notifications.Clear();
    m_features.Clear();
    m_disconnected = true;
}

// The controller is told the feature's name, not the registration's number. The record keeps
// its feature, and so the name, alive after the table let go of it.
EResult CPLCConnection::UnregisterNotification(CChannel* channel, LONG id) {
    const CRecordRef<CNotification> record(m_notifications.Find(id));
    if (!record || record->GetFeature() == nullptr)
        return Result(EFP_NOTIFICATION_ID_INVALID);
    m_notifications.Remove(record->GetFeature(), id);
    return TellUnregistered(channel, BstrView(record->GetFeature()->GetName()));
}

EResult CPLCConnection::TellUnregistered(CChannel* channel, OleStringView name) {
    CStringHolder request;
    CStringHolder answer;
    EResult code = Messages().BuildUnregisterFeatureRequest(name, request);
    if (code == Result(EFP_SUCCESS))
        code = Exchange(*channel, request, ERequestEffect::kChangesController, answer);
    if (code == Result(EFP_SUCCESS))
        code = CFeatureMessages::ParseUnregisterFeatureAnswer(answer.Get(), name);
    return code;
}

void CPLCConnection::OnConnectionLost(EResult code) {
    const CMethodSync lock = LockMethods();
    for (CNotification* check : m_connectionChecks.TakeAll()) {
        if (IFeatureSink* sink = check->GetSink())
            sink->OnConnectionError(ResultNumber(code));
        check->Release();
    }
    CloseConnection(nullptr);
}

void CPLCConnection::ListNotifiedFeatureNames(CSafeArrayStringData& names) {
    m_features.ListNotifiedFeatureNames(names);
}

bool CPLCConnection::NotifyFeatureByName(BSTR name, const VARIANT& names, const VARIANT& values) {
    CRecordRef<CFeature> feature(m_features.FindByName(name));
    if (!feature)
        return false;
    NotifyFeature(m_dataLock, feature.Get(), names, values);
    return true;
}

void CPLCConnection::GetServerContext(CStringHolder& context) {
    m_notifications.GetServerContext(context);
}

void CPLCConnection::SetServerContext(OleStringView context) {
    m_notifications.SetServerContext(context);
}

CMethodSync CPLCConnection::LockMethods() const {
    return CMethodSync(m_notifyName);
}

CFeatureMessages CPLCConnection::Messages() const {
    return CFeatureMessages(m_clientID.View(), m_connectionID.View());
}

EResult CPLCConnection::Exchange(CChannel& channel, const CStringHolder& request,
                                 ERequestEffect effect, CStringHolder& answer) {
    return channel.SendRequest(m_url.Get(), m_host.Get(), m_page.Get(), request.Get(), effect,
                               answer);
}

// Closing reports nothing, so every failure here is ignored, running short of memory too.
void CPLCConnection::SendDisconnect(CChannel& channel, BSTR url, BSTR host, BSTR page,
                                    BSTR connectionID) {
    (void)GuardedCode([&] {
        const CFeatureMessages messages(m_clientID.View(), BstrView(connectionID));
        CStringHolder request;
        CStringHolder answer;
        EResult code = messages.BuildDisconnectRequest(request);
        if (code == Result(EFP_SUCCESS))
            code = channel.SendRequest(url, host, page, request.Get(),
                                       ERequestEffect::kChangesController, answer);
        if (code == Result(EFP_SUCCESS))
            code = CFeatureMessages::ParseDisconnectAnswer(answer.Get());
        return code;
    });
}

}  // namespace sorvik::core
