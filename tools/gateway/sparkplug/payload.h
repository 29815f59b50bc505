// The protocol buffer side of Sparkplug B: metrics in and out of payloads. The gateway's values
// are text, so every metric it sends is of the String type; a command may carry any scalar type
// and is read as the text the controller would be given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sparkplug_b.pb.h"

namespace sorvik::gateway::sparkplug {

// A command is a handful of metrics: anything larger is no command.
inline constexpr std::size_t kMostCommandBytes = 64 << 10;
inline constexpr int kMostCommandMetrics = 256;

using pb::Payload;

std::uint64_t NowMs();

// A String metric; with no name it is named by its alias alone, as data messages are.
void AddText(Payload& payload, const std::string& name, std::uint64_t alias,
             const std::string& value, std::uint64_t timestamp);
void AddLong(Payload& payload, const std::string& name, std::uint64_t value);
void AddBoolean(Payload& payload, const std::string& name, bool value);

// The payload with every metric marked historical; none when it does not parse.
std::optional<std::string> Historical(std::string_view payload);

// The queued payload with its seq set; none when it does not parse.
std::optional<std::string> WithSeq(std::string_view payload, std::uint64_t seq);

// One metric of a command, by name or alias, with its value as text (booleans as "true" and
// "false"); no text for a null or a type that has no text form.
struct CCommandMetric {
    std::string name;
    std::optional<std::uint64_t> alias;
    std::optional<std::string> text;
    std::optional<bool> flag;  // a Boolean's value
};

// None for a payload that is too large, does not parse, or has too many metrics.
std::optional<std::vector<CCommandMetric>> DecodeCommand(std::string_view payload);

}  // namespace sorvik::gateway::sparkplug
