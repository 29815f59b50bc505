/*
 * Connects a command to one controller and runs its calls so that they all end in an exit status.
 * Open loads the module, turns the target into a path and then makes either a plain connection or
 * a session. Later calls go through Call, which adds what is needed for a useful failure message,
 * and Run, which turns a thrown Error or a stop request into the status. ResolveTarget and
 * EndpointOf work without a link.
 */
#include "controller_link.h"

#include "browse.h"
#include "settings.h"
#include "stop_signals.h"

namespace sorvik::cli {

// A stop asked for meanwhile ends the command once the call under way is back.
int CControllerLink::Open(const COptions& options, const std::string& target,
                          const StateCallback& onState) {
    // The call under way and the disconnect of the release.
    ExpectStopRequests(2);
    if (const int status = m_component.Open(options))
        return status;
    std::string path;
    // A bare name costs a Browse, during which a stop may be asked for; hence the StopStatus check
    // before connecting.
    if (const int status = ResolveTarget(m_component.Plc(), target, path))
        return status;
    if (const int status = StopStatus())
        return status;
    // Set before the connect because Run hands the endpoint to the report of a failure.
    m_endpoint = EndpointOf(path);
    // Fills m_session or m_connection, not both. Connection() reads m_connection without a test,
    // so a link opened with onState must not use it.
    return Call("connect", [&] {
        if (onState)
            m_session.emplace(m_component.Plc(), path, onState);
        else
            m_connection = m_component.Plc().Connect(path);
    });
}

Subscription CControllerLink::Watch(const std::string& feature, ChangeCallback callback) const {
    // Needs a successful Open: without a session, m_connection is dereferenced unchecked.
    return m_session ? m_session->Watch(feature, std::move(callback))
                     : m_connection->Watch(feature, std::move(callback));
}

int CControllerLink::Call(std::string_view operation, const std::function<void()>& call) const {
    return Run(operation, call, [](std::error_code) { return std::string(); });
}

int CControllerLink::Call(FeatureUse use, const std::string& feature,
                          const std::function<void()>& call) const {
    // The verb and the feature form the operation in the message, such as "get LED".
    const char* verb = use == FeatureUse::kGet   ? "get "
                       : use == FeatureUse::kSet ? "set "
                                                 : "watch ";
    return Run(verb + feature, call,
               [&](std::error_code code) { return FeatureHint(feature, use, code); });
}

int CControllerLink::Run(std::string_view operation, const std::function<void()>& call,
                         const std::function<std::string(std::error_code)>& hintOf) const {
    try {
        call();
    } catch (const Error& e) {
        // A stop request outranks the failure: its status is returned and the Error is not
        // reported. Exceptions of other types pass through to the caller.
        if (const int status = StopStatus())
            return status;
        return ReportCallFailure(operation, e, m_endpoint, hintOf(e.code()));
    }
    // A call that succeeded still yields the stop's status if one was asked for meanwhile, so
    // callers end the command on it.
    return StopStatus();
}

// The host of a path's address part ([protocol "://"] host [":" port] ["/" page]).
CRequestEndpoint EndpointOf(const std::string& path) {
    std::string address = path.substr(0, path.find('\\'));
    const size_t scheme = address.find("://");
    if (scheme != std::string::npos && scheme > 0)
        address = address.substr(scheme + 3);
    return {address.substr(0, address.find_first_of(":/")), RequestPort()};
}

int ResolveTarget(const sorvik::Plc& plc, const std::string& target, std::string& path) {
    path = target;
    // A backslash marks a full path, which is taken as it stands without asking the network.
    if (target.find('\\') != std::string::npos)
        return 0;
    std::vector<ControllerInfo> found;
    if (const LONG code = BrowseHosts(plc, {}, found))
        return ReportFailure("browse", code);
    // Browse skips a host that fails without a code of its own, so which way it failed is not
    // known: nothing answered, or what answered is no controller at that page.
    if (found.empty()) {
        return ReportError(EfpCode(EFP_CONNECTION_FAILURE),
                           "look-up of \"" + target +
                               "\" failed: no controller answered a Browse on LOCALHOST port " +
                               std::to_string(RequestPort()) + ", page " + RequestPage() +
                               " \u2014 is the controller running, and is the PageDir setting its "
                               "request page?");
    }
    for (const ControllerInfo& controller : found) {
        // The comparison is exact, and the first match wins when two controllers share a name.
        if (controller.name == target) {
            path = controller.path;
            return 0;
        }
    }
    return ReportError(EfpCode(EFP_PARAM_INVALID),
                       "no controller called \"" + target + "\" answered on LOCALHOST port " +
                           std::to_string(RequestPort()) +
                           " \u2014 give its path as `sorvik browse HOST` prints it");
}

}  // namespace sorvik::cli
