#include "cap_check.h"

#include "common/connection_cap.h"

namespace sorvik::gateway {

std::vector<std::string> CapWarnings(const CGatewayConfig& config) {
    std::vector<std::string> hosts;
    for (const CControllerConfig& c : config.Mine()) {
        if (!c.watch.empty())
            hosts.push_back(c.host.empty() ? common::HostOfPath(c.target) : c.host);
    }
    return common::CapWarnings(hosts, common::CConnectionCap::FromSettings());
}

}  // namespace sorvik::gateway
