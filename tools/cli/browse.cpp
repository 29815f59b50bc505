#include "browse.h"

#include <unistd.h>

#include <functional>
#include <iostream>

#include "component.h"
#include "failure.h"
#include "output.h"
#include "settings.h"
#include "stop_signals.h"

namespace sorvik::cli {
namespace {

// The controllers that list() gives, or the result code of its failure.
LONG Listed(const std::function<std::vector<ControllerInfo>()>& list,
            std::vector<ControllerInfo>& found) {
    try {
        found = list();
    } catch (const Error& e) {
        // The assignment above did not happen, so entries the caller had in the vector are dropped
        // here.
        found.clear();
        return ResultOf(e);
    }
    return 0;
}

// A discovered controller also shows the address it answered from, which its path holds, and
// the name it announced, which only the discovering process could resolve.
Json ControllerJson(const ControllerInfo& c, bool discovered) {
    Json entry = {{"path", c.path}, {"status", c.status}};
    if (discovered) {
        entry["address"] = c.networkAddress;
        entry["announced"] = c.announced;
    }
    return entry;
}

Row ControllerRow(const ControllerInfo& c, bool discovered) {
    if (discovered)
        return {c.path, c.networkAddress, c.announced, c.status};
    return {c.path, c.status};
}

void Print(const COptions& options, const std::vector<ControllerInfo>& found, bool discovered) {
    if (options.json) {
        Json list = Json::array();
        for (const ControllerInfo& c : found)
            list.push_back(ControllerJson(c, discovered));
        PrintJson(list);
        return;
    }
    if (found.empty()) {
        ReportError(0,
                    "no controller answered the discovery (the settings MC_IP_ADDR and "
                    "MC_RES_PORT) within its wait");
        return;
    }
    std::vector<Row> rows;
    for (const ControllerInfo& c : found)
        rows.push_back(ControllerRow(c, discovered));
    PrintTable(discovered ? Row{"PATH", "ADDRESS", "ANNOUNCED", "STATUS"} : Row{"PATH", "STATUS"},
               rows);
}

// Shown on a terminal only: a discovery always takes more than five seconds.
class CWaitNotice {
  public:
    explicit CWaitNotice(bool wanted) : m_shown(wanted && isatty(STDOUT_FILENO) == 1) {
        if (m_shown)
            std::cout << "discovering controllers (this takes at least 5 s)..." << std::flush;
    }
    ~CWaitNotice() {
        if (m_shown)
            std::cout << "\r\033[K" << std::flush;
    }
    CWaitNotice(const CWaitNotice&) = delete;
    CWaitNotice& operator=(const CWaitNotice&) = delete;

  private:
    bool m_shown;
};

// Browse skips a host that does not answer, so an empty list most likely means that nothing
// answered on the one port every request goes to: a script must not take it for "none there".
int ReportNoAnswer(const std::vector<std::string>& hosts) {
    std::string asked;
    for (const std::string& host : hosts)
        asked += (asked.empty() ? "" : ", ") + host;
    return ReportError(EfpCode(EFP_CONNECTION_FAILURE),
                       "browse found no controller: nothing answered on " +
                           (asked.empty() ? std::string("LOCALHOST") : asked) + " port " +
                           std::to_string(RequestPort()) + " (the setting Port_New), page " +
                           RequestPage() +
                           ", or what answered lists none \u2014 is the controller running on "
                           "that port?");
}

int Run(const COptions& options, const std::vector<std::string>& hosts, const char* operation,
        bool discovering) {
    const auto list = [&](const Plc& plc) {
        return discovering ? plc.Discover() : plc.Browse(hosts);
    };
    ExpectStopRequests(1);
    CComponent component;
    if (const int status = component.Open(options))
        return status;
    std::vector<ControllerInfo> found;
    LONG code = 0;
    {
        const CWaitNotice notice(discovering);
        code = Listed([&] { return list(component.Plc()); }, found);
    }
    if (const int status = StopStatus())
        return status;
    if (code != 0)
        return ReportFailure(operation, code);
    if (found.empty() && !discovering)
        return ReportNoAnswer(hosts);
    Print(options, found, discovering);
    return 0;
}

}  // namespace

LONG BrowseHosts(const Plc& plc, const std::vector<std::string>& hosts,
                 std::vector<ControllerInfo>& found) {
    return Listed([&] { return plc.Browse(hosts); }, found);
}

int RunBrowse(const COptions& options, const std::vector<std::string>& hosts) {
    return Run(options, hosts, "browse", false);
}

int RunDiscover(const COptions& options) {
    return Run(options, {}, "discover", true);
}

}  // namespace sorvik::cli
