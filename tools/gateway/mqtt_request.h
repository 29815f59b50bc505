// What a message on the gateway's request topics asks of a controller. The topic names the
// controller, the feature and the verb; the body what to write, or which attributes to read.
// Bodies come from anyone who may publish on the broker, so they are bounded before parsing.
#pragma once

#include <sorvik/client.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik::gateway {

// A request is a handful of attributes: anything larger or deeper is no request.
inline constexpr std::size_t kMostBodyBytes = 64 << 10;
inline constexpr int kMostBodyDepth = 8;

struct CMqttRequest {
    std::string topic;  // the one it came on
    std::string controller;
    std::string feature;
    bool write = false;
    std::string id;         // a write's, for its result
    Attributes attributes;  // a write's values; a read's filter (empty: the whole value)
    std::string refusal;    // why the body is not what the verb takes; empty when it is
};

// {base}/{controller}/{feature}/set or /get; none for any other topic.
std::optional<CMqttRequest> ParseRequest(std::string_view base, std::string_view topic,
                                         std::string_view body);

// The body as JSON once its size and depth are within bounds; throws std::invalid_argument or
// nlohmann's parse_error.
nlohmann::json ParseBoundedJson(std::string_view body);

}  // namespace sorvik::gateway
