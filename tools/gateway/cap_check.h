// Whether the component's connection cap suits this gateway's share of the controllers: a
// warning per server with more watched controllers than the cap, for the start and --check.
#pragma once

#include <string>
#include <vector>

#include "gateway_config.h"

namespace sorvik::gateway {

// With the cap of the settings store in use; a polled-only controller holds no long poll.
std::vector<std::string> CapWarnings(const CGatewayConfig& config);

}  // namespace sorvik::gateway
