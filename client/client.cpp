// The public face of the library over its cores: failures become Error here, and nowhere else.
#include <sorvik/client.h>

#include "connection_core.h"
#include "error.h"
#include "plc_core.h"
#include "session_core.h"
#include "text.h"

namespace sorvik {
namespace {

constexpr const char* kDiscoveryToken = "*#D4_uPgP@*";

// "address\name\type": the type is all after the second backslash.
ControllerInfo Described(std::string path, std::string status) {
    ControllerInfo info;
    info.path = std::move(path);
    info.status = std::move(status);
    const size_t first = info.path.find('\\');
    info.address = info.path.substr(0, first);
    if (first == std::string::npos)
        return info;
    const size_t second = info.path.find('\\', first + 1);
    info.name = info.path.substr(first + 1, second - first - 1);
    if (second != std::string::npos)
        info.type = info.path.substr(second + 1);
    return info;
}

// IPLC::Browse of hosts, with the host table it left when announced is given.
std::vector<ControllerInfo> Listed(const detail::PlcCore& core,
                                   const std::vector<std::string>& hosts,
                                   std::vector<detail::CAnnouncedHost>* announced) {
    UniqueVariant names;
    UniqueVariant states;
    detail::PutStrings(*names.Get(), hosts);
    LONG result = 0;
    const HRESULT hr = core.Browse(names.Get(), states.Get(), &result, announced);
    detail::Check(detail::CallCode(result, hr), "Browse");
    // When no host answers, Browse hands the caller's names back and leaves states empty: only
    // paths with a status of their own are controllers.
    std::vector<std::string> paths = detail::Strings(names.Value());
    std::vector<std::string> statuses = detail::Strings(states.Value());
    std::vector<ControllerInfo> found;
    if (statuses.size() != paths.size())
        return found;
    for (size_t i = 0; i < paths.size(); ++i)
        found.push_back(Described(std::move(paths[i]), std::move(statuses[i])));
    return found;
}

}  // namespace

// The first attribute of that name wins. An attribute with an empty value gives an empty string,
// which callers can tell from nullopt for a missing one.
std::optional<std::string> ValueOf(const Attributes& attributes, std::string_view name) {
    for (const Attribute& attribute : attributes) {
        if (attribute.name == name)
            return attribute.value;
    }
    return std::nullopt;
}

Subscription::Subscription() = default;
Subscription::~Subscription() {
    if (m_registration)
        m_registration->Drop();
}
Subscription::Subscription(Subscription&&) noexcept = default;
Subscription& Subscription::operator=(Subscription&& other) noexcept {
    Subscription taken(std::move(other));
    std::swap(m_registration, taken.m_registration);
    return *this;
}
Subscription::Subscription(std::unique_ptr<detail::Registration> registration)
    : m_registration(std::move(registration)) {}

void Subscription::Cancel() {
    if (!m_registration)
        return;
    // Moved out before the call, so the subscription is empty even if Check throws: a later Cancel
    // or the destructor does not try a second time.
    const std::unique_ptr<detail::Registration> registration = std::move(m_registration);
    detail::Check(registration->Cancel(), "Unregister");
}

Connection::Connection(std::shared_ptr<detail::ConnectionCore> core) : m_core(std::move(core)) {}

const std::string& Connection::Path() const {
    return m_core->Path();
}

const std::vector<FeatureInfo>& Connection::Features() const {
    return m_core->Features();
}

Attributes Connection::Get(std::string_view feature, const Attributes& filter) const {
    Attributes out;
    detail::Check(m_core->Get(feature, filter, out), "Get " + std::string(feature));
    return out;
}

void Connection::Set(std::string_view feature, const Attributes& attributes) const {
    detail::Check(m_core->Set(feature, attributes), "Set " + std::string(feature));
}

Subscription Connection::Watch(std::string_view feature, ChangeCallback callback) const {
    const detail::CDispatcher::Token token = m_core->Callbacks()->NewToken();
    std::int32_t id = 0;
    if (const std::error_code code = m_core->Watch(feature, token, std::move(callback), id)) {
        m_core->Callbacks()->Cancel(token);
        throw Error(code, "Watch " + std::string(feature));
    }
    return Subscription(std::make_unique<detail::CConnectionRegistration>(
        m_core, detail::CConnectionRegistration::EKind::kChanges, id, token, true));
}

Subscription Connection::OnLost(LostCallback callback) const {
    const detail::CDispatcher::Token token = m_core->Callbacks()->NewToken();
    std::int32_t id = 0;
    if (const std::error_code code = m_core->WatchLoss(token, std::move(callback), id)) {
        m_core->Callbacks()->Cancel(token);
        throw Error(code, "Watch the connection");
    }
    return Subscription(std::make_unique<detail::CConnectionRegistration>(
        m_core, detail::CConnectionRegistration::EKind::kLoss, id, token, true));
}

IFeature* Connection::Raw() const {
    return m_core->Feature();
}

Plc::Plc(std::shared_ptr<detail::PlcCore> core) : m_core(std::move(core)) {}

Plc Plc::Registered() {
    return Open({});
}

Plc Plc::FromModule(const std::string& path) {
    return Open({.module = path});
}

Plc Plc::Open(const PlcOptions& options) {
    return Plc(detail::PlcCore::Open(options));
}

std::vector<ControllerInfo> Plc::Browse(const std::vector<std::string>& hosts) const {
    return Listed(*m_core, hosts, nullptr);
}

std::vector<ControllerInfo> Plc::Discover() const {
    std::vector<detail::CAnnouncedHost> announced;
    std::vector<ControllerInfo> found = Listed(*m_core, {kDiscoveryToken}, &announced);
    detail::PlaceAtAddresses(found, announced);
    return found;
}

Connection Plc::Connect(const std::string& target) const {
    const std::string path = ResolvedPath(target);
    std::shared_ptr<detail::ConnectionCore> core;
    // The null dispatcher makes the core create one of its own and stop it when the connection
    // ends. The error text names the resolved path, not the bare name the caller may have given.
    detail::Check(detail::ConnectionCore::Open(m_core, path, nullptr, core), "Connect " + path);
    return Connection(std::move(core));
}

// A bare name is looked up among the controllers of the local host.
std::string Plc::ResolvedPath(const std::string& target) const {
    // Any backslash marks a path, which is used unchecked and without the cost of a Browse.
    if (target.find('\\') != std::string::npos)
        return target;
    const std::vector<ControllerInfo> found = Browse();
    // Browse skips a host that does not answer without a code of its own.
    if (found.empty()) {
        throw Error(make_error_code(EFP_CONNECTION_FAILURE),
                    "Connect " + target + ": no controller answered on the local host");
    }
    // Names are compared exactly, and the first match wins if two controllers share one. Nobody
    // answering and nobody having that name are reported with different codes, so a caller can
    // tell a dead host from a wrong name.
    for (const ControllerInfo& controller : found) {
        if (controller.name == target)
            return controller.path;
    }
    throw Error(make_error_code(EFP_PARAM_INVALID),
                "Connect " + target + ": no controller of that name on the local host");
}

IPLC* Plc::Raw() const {
    return m_core->Plc();
}

WorkQueue::WorkQueue(const Plc& plc)
    : m_plc(plc.m_core),
      m_queue(detail::CDispatcher::Create(m_plc->Executor()->Workers())),
      m_token(m_queue->NewToken()) {}

WorkQueue::~WorkQueue() {
    m_queue->Abandon();
}

void WorkQueue::Post(std::function<void()> job) const {
    m_queue->Post(m_token, std::move(job));
}

// The wait holds neither the queue nor the Plc: a queue that ends meanwhile drops the job.
void WorkQueue::PostAfter(std::chrono::milliseconds delay, std::function<void()> job) const {
    m_plc->Executor()->Timer().After(delay, [queue = std::weak_ptr<detail::CDispatcher>(m_queue),
                                             token = m_token, job = std::move(job)]() mutable {
        if (const std::shared_ptr<detail::CDispatcher> alive = queue.lock())
            alive->Post(token, std::move(job));
    });
}

Session::Session(const Plc& plc, std::string target, StateCallback onState, Backoff backoff,
                 SessionStart start)
    : m_core(std::make_shared<detail::SessionCore>(plc, std::move(target), std::move(onState),
                                                   backoff)) {
    m_core->Start(start);
}

Session::~Session() {
    // The core is held by a shared_ptr and may outlive this object, so it is stopped explicitly
    // instead of relying on its destructor.
    m_core->Stop();
}

SessionEvent Session::State() const {
    return m_core->State();
}

std::vector<FeatureInfo> Session::Features() const {
    return m_core->Features();
}

Attributes Session::Get(std::string_view feature, const Attributes& filter) const {
    return m_core->Get(feature, filter);
}

void Session::Set(std::string_view feature, const Attributes& attributes) const {
    m_core->Set(feature, attributes);
}

Subscription Session::Watch(std::string_view feature, ChangeCallback callback) const {
    return Subscription(m_core->Watch(feature, std::move(callback)));
}

}  // namespace sorvik
