/*
 * Builds Sparkplug B topics and takes them apart. ParseTopic splits the text into levels, checks
 * each with IsTopicLevel, then matches the kind's name together with the number of levels.
 * FormatTopic joins the fields as they are given, so IsTopicLevel is the test for ids before they
 * go in.
 */
#include "topic.h"

#include <array>
#include <vector>

namespace sorvik::gateway::sparkplug {
namespace {

// In the order of EKind, since the enum value is the index here in both directions. The device
// kinds stay last because IsDeviceKind compares against kDBirth.
constexpr std::array<std::string_view, 8> kKindNames = {"NBIRTH", "NDEATH", "NDATA", "NCMD",
                                                        "DBIRTH", "DDEATH", "DDATA", "DCMD"};

// The views point into the caller's text and must not outlive it. Empty levels are kept: "a//b"
// gives "a", "" and "b".
std::vector<std::string_view> Levels(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t slash = text.find('/');
        out.push_back(text.substr(0, slash));
        if (slash == std::string_view::npos)
            return out;
        text.remove_prefix(slash + 1);
    }
}

}  // namespace

std::string_view KindName(EKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

bool IsDeviceKind(EKind kind) {
    return kind >= EKind::kDBirth;
}

bool IsTopicLevel(std::string_view text) {
    return !text.empty() && text.find_first_of("/+#") == std::string_view::npos;
}

std::string FormatTopic(const CTopic& topic) {
    std::string out = std::string(kNamespace) + "/" + topic.group + "/" +
                      std::string(KindName(topic.kind)) + "/" + topic.node;
    if (IsDeviceKind(topic.kind))
        out += "/" + topic.device;
    return out;
}

std::optional<CTopic> ParseTopic(std::string_view text) {
    const std::vector<std::string_view> levels = Levels(text);
    if (levels.size() < 4 || levels.size() > 5 || levels[0] != kNamespace)
        return std::nullopt;
    for (std::string_view level : levels) {
        if (!IsTopicLevel(level))
            return std::nullopt;
    }
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        const auto kind = static_cast<EKind>(i);
        // A device kind needs five levels and a node kind four, so spBv1.0/g/DDATA/n is refused.
        if (kKindNames[i] == levels[2] && IsDeviceKind(kind) == (levels.size() == 5)) {
            return CTopic{std::string(levels[1]), kind, std::string(levels[3]),
                          levels.size() == 5 ? std::string(levels[4]) : std::string()};
        }
    }
    return std::nullopt;
}

std::string StateTopic(std::string_view hostId) {
    return std::string(kNamespace) + "/STATE/" + std::string(hostId);
}

}  // namespace sorvik::gateway::sparkplug
