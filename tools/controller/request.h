// A request as the component sends it, read with pugixml (no escapes decoded, never the
// component's own parser, so the two sides cannot share a fault).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace controller {

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct RequestFeature {
    std::string name;
    Attributes attributes;
};

struct Request {
    bool parsed = false;
    std::string client_id;
    std::string server_context;
    std::string connection_id;
    std::string method;
    std::string plc_name;  // Connect: Body/PLC/Name and Type
    std::string plc_type;
    std::vector<RequestFeature> features;
};

// `body` is the raw UTF-16LE request body.
Request ParseRequest(std::string_view body);

}  // namespace controller
