// What the component's catalogue asks of a feature, for a host that explains a refused Get, Set
// or Watch: the attribute a read needs, the values a write allows, the features a watch takes.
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

// The features a Watch can register, in the catalogue's order.
std::vector<std::string> WatchableFeatures();

}  // namespace sorvik
