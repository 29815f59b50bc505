// Requests written the way the component writes them, and small readers for the answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/controller_process.h"
#include "support/raw_http.h"

namespace sorvik::test {

struct CHeader {
    std::optional<std::string> context;
    std::optional<std::string> connection;
};

inline std::string Request(std::string_view method, const CHeader& header = {},
                           std::string_view body = "") {
    std::string text = "<Message><Header><ClientID>host-7f00aa</ClientID>";
    if (header.context) {
        text += "<ServerContext>" + *header.context + "</ServerContext>";
    }
    if (header.connection) {
        text += "<ConnectionID>" + *header.connection + "</ConnectionID>";
    }
    text += "<Result></Result><Method>" + std::string(method) + "</Method></Header><Body>";
    return text + std::string(body) + "</Body></Message>";
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A pair with an empty value still names its attribute, which is how a GetFeature asks for single
// attributes. No pairs at all asks for all of them.
inline std::string FeatureBody(std::string_view name, const Pairs& attributes = {}) {
    std::string text = "<Feature><Name>" + std::string(name) + "</Name>";
    for (const auto& [attribute, value] : attributes) {
        text += "<Attribute><Name>" + attribute + "</Name><Value>" + value + "</Value></Attribute>";
    }
    return text + "</Feature>";
}

// The text of the first <tag> element, or nullopt.
inline std::optional<std::string> Field(std::string_view text, std::string_view tag) {
    // Appended, not prepended: GCC 12 at -O3 warns about the insert in "<" + std::string.
    const std::string open = std::string("<").append(tag).append(">");
    const std::string close = std::string("</").append(tag).append(">");
    const size_t start = text.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // Searches from the opening tag, so an earlier closing tag can't match. Nested markup is
    // returned as it stands: asking for Body gives the features inside it.
    const size_t end = text.find(close, start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text.substr(start + open.size(), end - start - open.size()));
}

inline std::string ConnectBody(std::string_view name, std::string_view type) {
    return "<PLC><Name>" + std::string(name) + "</Name><Type>" + std::string(type) +
           "</Type></PLC>";
}

// Connects to PLC_1 and returns the ConnectionID ("" on failure).
inline std::string ConnectTo(const CControllerProcess& sim, std::string_view name = "PLC_1",
                             std::string_view type = "Tavix") {
    const CHttpReply reply =
        PostMessage(sim.Port(), Request("Connect", {}, ConnectBody(name, type)));
    return Field(reply.text, "ConnectionID").value_or("");
}

inline CHttpReply Call(const CControllerProcess& sim, std::string_view method,
                       const std::string& connection, std::string_view body = "",
                       std::optional<std::string> context = std::nullopt) {
    return PostMessage(sim.Port(), Request(method, {context, connection}, body));
}

}  // namespace sorvik::test
