// Sparkplug B topics: spBv1.0/{group}/{kind}/{node}[/{device}], and the primary host's
// spBv1.0/STATE/{host}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvik::gateway::sparkplug {

inline constexpr std::string_view kNamespace = "spBv1.0";

enum class EKind { kNBirth, kNDeath, kNData, kNCmd, kDBirth, kDDeath, kDData, kDCmd };

struct CTopic {
    std::string group;
    EKind kind = EKind::kNData;
    std::string node;
    std::string device;  // empty for the node's own kinds
};

std::string_view KindName(EKind kind);
bool IsDeviceKind(EKind kind);
std::string FormatTopic(const CTopic& topic);
// None for anything that is not a well-formed Sparkplug B topic of the edge node kinds.
std::optional<CTopic> ParseTopic(std::string_view text);
std::string StateTopic(std::string_view hostId);

// Group, node and device ids are topic levels: no separator, no wildcard.
bool IsTopicLevel(std::string_view text);

}  // namespace sorvik::gateway::sparkplug
