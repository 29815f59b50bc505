#include "connection_core.h"

#include <algorithm>

#include "error.h"
#include "sink.h"
#include "text.h"

namespace sorvik::detail {
namespace {

std::vector<FeatureInfo> FeaturesOf(const VARIANT& names, const VARIANT& attributes) {
    const std::vector<std::string> featureNames = Strings(names);
    std::vector<std::vector<std::string>> lists = StringLists(attributes);
    // Names and lists pair up by index. Resizing keeps lists[i] valid when the counts differ: with
    // 3 names and 2 lists the third feature gets no attributes, and surplus lists are dropped.
    lists.resize(featureNames.size());
    std::vector<FeatureInfo> out;
    out.reserve(featureNames.size());
    for (size_t i = 0; i < featureNames.size(); ++i)
        out.push_back({featureNames[i], std::move(lists[i])});
    return out;
}

}  // namespace

std::error_code ConnectionCore::Open(std::shared_ptr<PlcCore> plc, const std::string& path,
                                     std::shared_ptr<CDispatcher> dispatcher,
                                     std::shared_ptr<ConnectionCore>& core) {
    std::shared_ptr<ConnectionCore> opened(new ConnectionCore());
    const UniqueBstr text = ToBstr(path);
    UniqueVariant names;
    UniqueVariant attributes;
    LONG result = 0;
    const HRESULT hr = plc->Plc()->Connect(text.Get(), opened->m_feature.Put(), names.Put(),
                                           attributes.Put(), &result);
    if (const std::error_code code = CallCode(result, hr))
        return code;
    opened->m_ownsDispatcher = dispatcher == nullptr;
    opened->m_dispatcher =
        dispatcher ? std::move(dispatcher) : CDispatcher::Create(plc->Executor()->Callbacks());
    opened->m_plc = std::move(plc);
    opened->m_path = path;
    opened->m_features = FeaturesOf(names.Value(), attributes.Value());
    core = std::move(opened);
    return {};
}

// The release closes the connection: the registrations are removed at the controller and a
// Disconnect is sent.
ConnectionCore::~ConnectionCore() {
    m_feature.Reset();
    // The sinks were given this dispatcher, so it is stopped only after the release above has
    // finished.
    if (m_ownsDispatcher)
        m_dispatcher->Stop();
}

// Looks only at the list Connect returned, so it needs neither the lock nor an exchange with the
// controller.
bool ConnectionCore::Offers(std::string_view feature) const {
    return std::any_of(m_features.begin(), m_features.end(),
                       [feature](const FeatureInfo& f) { return f.name == feature; });
}

std::error_code ConnectionCore::Get(std::string_view feature, const Attributes& filter,
                                    Attributes& out) {
    const UniqueBstr name = ToBstr(feature);
    CAttributeArrays asked(filter);
    LONG result = 0;
    HRESULT hr = S_OK;
    {
        const std::lock_guard lock(m_exchange);
        hr = m_feature->GetFeature(name.Get(), asked.names.Get(), asked.values.Get(), &result);
    }
    if (const std::error_code code = CallCode(result, hr))
        return code;
    out = ToAttributes(asked.names.Value(), asked.values.Value());
    return {};
}

std::error_code ConnectionCore::Set(std::string_view feature, const Attributes& attributes) {
    const UniqueBstr name = ToBstr(feature);
    const CAttributeArrays written(attributes);
    LONG result = 0;
    const std::lock_guard lock(m_exchange);
    const HRESULT hr =
        m_feature->SetFeature(name.Get(), written.names.Value(), written.values.Value(), &result);
    return CallCode(result, hr);
}

std::error_code ConnectionCore::Watch(std::string_view feature, CDispatcher::Token token,
                                      ChangeCallback callback, std::int32_t& id) {
    const UniqueBstr name = ToBstr(feature);
    const ComPtr<CSink> sink =
        ComPtr<CSink>::Adopt(CSink::ForChanges(m_dispatcher, token, std::move(callback)));
    UniqueVariant cookie;
    LONG registered = 0;
    LONG result = 0;
    const std::lock_guard lock(m_exchange);
    const HRESULT hr =
        m_feature->RegisterFeature(sink.Get(), name.Get(), cookie.Value(), &registered, &result);
    id = registered;
    return CallCode(result, hr);
}

std::error_code ConnectionCore::WatchLoss(CDispatcher::Token token, LostCallback callback,
                                          std::int32_t& id) {
    const ComPtr<CSink> sink =
        ComPtr<CSink>::Adopt(CSink::ForLoss(m_dispatcher, token, std::move(callback)));
    LONG registered = 0;
    LONG result = 0;
    const std::lock_guard lock(m_exchange);
    const HRESULT hr = m_feature->RegisterConnectionCheck(sink.Get(), &registered, &result);
    id = registered;
    return CallCode(result, hr);
}

std::error_code ConnectionCore::Unwatch(std::int32_t id) {
    LONG result = 0;
    const std::lock_guard lock(m_exchange);
    const HRESULT hr = m_feature->UnregisterFeature(id, &result);
    return CallCode(result, hr);
}

std::error_code ConnectionCore::UnwatchLoss(std::int32_t id) {
    LONG result = 0;
    const std::lock_guard lock(m_exchange);
    const HRESULT hr = m_feature->UnregisterConnectionCheck(id, &result);
    return CallCode(result, hr);
}

std::error_code CConnectionRegistration::Cancel() {
    if (m_ownsToken)
        m_core->Callbacks()->Cancel(m_token);
    return m_kind == EKind::kChanges ? m_core->Unwatch(m_id) : m_core->UnwatchLoss(m_id);
}

}  // namespace sorvik::detail
