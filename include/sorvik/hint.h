// What a host can tell a person after a failed call, beyond the code: what the component's
// catalogue asks of a feature (the attribute a read needs, the values a write allows, the
// features a watch takes), and where a failed exchange went.
#pragma once

#include <sorvik/client.h>

#include <string>
#include <string_view>
#include <vector>

namespace sorvik {

enum class FeatureUse { kGet, kSet, kWatch };

// "Diagnostic needs the attribute Language=GERMAN|ENGLISH|FRENCH", "KeySwitch takes
// Value=MRES|STOP|RUN|RUNP": what the caller can change after use of feature failed with code.
// Empty when code is not the catalogue's refusal of that use, or the catalogue knows no more.
std::string FeatureHint(std::string_view feature, FeatureUse use, std::error_code code);

// The same for an Error that a Get, Set or Watch of a Connection or a Session threw, whose
// Operation() names the use and the feature ("Get Diagnostic"); empty for any other Error.
std::string FeatureHint(const Error& error);

// FeatureHint(error), or for a failed exchange (EFP_CONNECTION_FAILURE) where it went: "no
// answer from 127.0.0.1 on port 32512 (the setting Port_New)", the host when the operation
// names a controller path. Empty when there is nothing more to say.
std::string FailureHint(const Error& error);

// The features a Watch can register, in the catalogue's order.
std::vector<std::string> WatchableFeatures();

// The attribute a read of a feature must carry, and the values it takes; no values: any text,
// such as a password. An empty attribute when a read needs none.
struct ReadNeed {
    std::string attribute;
    std::vector<std::string> values;
};

ReadNeed ReadNeedOf(std::string_view feature);

}  // namespace sorvik
