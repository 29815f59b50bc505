#include "connection.h"

#include "browse.h"
#include "ole_values.h"
#include "settings.h"
#include "stop_signals.h"

namespace sorvik::cli {
namespace {

// The host of a path's address part ([protocol "://"] host [":" port] ["/" page]).
std::string HostOf(const std::string& path) {
    std::string address = path.substr(0, path.find('\\'));
    const size_t scheme = address.find("://");
    if (scheme != std::string::npos && scheme > 0)
        address = address.substr(scheme + 3);
    return address.substr(0, address.find_first_of(":/"));
}

// The name piece of a controller path: between the first two backslashes.
std::string NameOf(const std::string& path) {
    const size_t first = path.find('\\');
    const size_t second = path.find('\\', first + 1);
    return first == std::string::npos ? std::string() : path.substr(first + 1, second - first - 1);
}

}  // namespace

// A stop asked for meanwhile ends the command once the call under way is back.
int Connection::Open(const Options& options, const std::string& target) {
    // The call under way and the disconnect of the release.
    ExpectStopRequests(2);
    if (const int status = m_component.Open(options.module))
        return status;
    std::string path = target;
    if (const int status = Resolve(target, path))
        return status;
    if (const int status = StopStatus())
        return status;
    m_endpoint = {HostOf(path), RequestPort()};
    UniqueBstr bstrPath(path);
    UniqueVariant names;
    UniqueVariant attributes;
    LONG result = 0;
    const HRESULT hr = m_component.Plc()->Connect(bstrPath.Get(), m_feature.Put(), names.Get(),
                                                  attributes.Get(), &result);
    if (const int status = StopStatus())
        return status;
    if (const int status = CallStatus("connect", result, hr, m_endpoint))
        return status;
    const std::vector<std::string> featureNames = Strings(names.Value());
    std::vector<std::vector<std::string>> lists = StringLists(attributes.Value());
    lists.resize(featureNames.size());
    for (size_t i = 0; i < featureNames.size(); ++i)
        m_features.push_back({featureNames[i], std::move(lists[i])});
    return 0;
}

// A bare name is looked up among the controllers of the local host.
int Connection::Resolve(const std::string& target, std::string& path) {
    if (target.find('\\') != std::string::npos)
        return 0;
    std::vector<Controller> found;
    if (const LONG code = BrowseHosts(m_component.Plc(), {}, found))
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
    for (const Controller& controller : found) {
        if (NameOf(controller.path) == target) {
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
