#include "browse.h"

#include <unistd.h>

#include <iostream>

#include "component.h"
#include "failure.h"
#include "ole_values.h"
#include "output.h"
#include "stop_signals.h"

namespace sorvik::cli {
namespace {

constexpr const char* kDiscoveryToken = "*#D4_uPgP@*";

void Print(const Options& options, const std::vector<Controller>& found) {
    if (options.json) {
        Json list = Json::array();
        for (const Controller& c : found)
            list.push_back({{"path", c.path}, {"status", c.status}});
        PrintJson(list);
        return;
    }
    if (found.empty()) {
        ReportError(0, "no controller answered");
        return;
    }
    std::vector<Row> rows;
    for (const Controller& c : found)
        rows.push_back({c.path, c.status});
    PrintTable({"PATH", "STATUS"}, rows);
}

// Shown on a terminal only: a discovery always takes more than five seconds.
class WaitNotice {
  public:
    explicit WaitNotice(bool wanted) : m_shown(wanted && isatty(STDOUT_FILENO) == 1) {
        if (m_shown)
            std::cout << "discovering controllers (this takes at least 5 s)..." << std::flush;
    }
    ~WaitNotice() {
        if (m_shown)
            std::cout << "\r\033[K" << std::flush;
    }
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

  private:
    bool m_shown;
};

int Run(const Options& options, const std::vector<std::string>& hosts, const char* operation,
        bool discovering) {
    ExpectStopRequests(1);
    Component component;
    if (const int status = component.Open(options.module))
        return status;
    std::vector<Controller> found;
    LONG code = 0;
    {
        const WaitNotice notice(discovering);
        code = BrowseHosts(component.Plc(), hosts, found);
    }
    if (const int status = StopStatus())
        return status;
    if (code != 0)
        return ReportFailure(operation, code);
    Print(options, found);
    return 0;
}

}  // namespace

LONG BrowseHosts(IPLC* plc, const std::vector<std::string>& hosts, std::vector<Controller>& found) {
    UniqueVariant names;
    UniqueVariant states;
    PutStrings(*names.Get(), hosts);
    LONG result = 0;
    const HRESULT hr = plc->Browse(names.Get(), states.Get(), &result);
    if (FAILED(hr) && result == 0)
        result = EfpCode(EFP_INTERNAL_ERROR);
    // When no host answers, Browse hands the caller's names back and leaves states as it was
    // (empty): only paths with a status of their own are controllers.
    const std::vector<std::string> paths = Strings(names.Value());
    const std::vector<std::string> statuses = Strings(states.Value());
    found.clear();
    if (statuses.size() == paths.size()) {
        for (size_t i = 0; i < paths.size(); ++i)
            found.push_back({paths[i], statuses[i]});
    }
    return result;
}

int RunBrowse(const Options& options, const std::vector<std::string>& hosts) {
    return Run(options, hosts, "browse", false);
}

int RunDiscover(const Options& options) {
    return Run(options, {kDiscoveryToken}, "discover", true);
}

}  // namespace sorvik::cli
