// A request as the component sends it, read with pugixml (no escapes decoded, never the
// component's own parser, so the two sides cannot share a fault).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace controller {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct CRequestFeature {
    std::string name;
    Attributes attributes;
};

struct CRequest {
    bool parsed = false;
    std::string clientId;
    std::string serverContext;
    std::string connectionId;
    std::string method;
    std::string plcName;  // Connect: Body/PLC/Name and Type
    std::string plcType;
    std::vector<CRequestFeature> features;
};

// `body` is the raw UTF-16LE request body.
CRequest ParseRequest(std::string_view body);

}  // namespace controller
