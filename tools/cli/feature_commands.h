// `sorvik features`, `get` and `set`: Connect, then IFeature::GetFeature or SetFeature.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace sorvik::cli {

int RunFeatures(const COptions& options, const std::string& target);
// attributes: ATTR or ATTR=VALUE; none asks for every attribute.
int RunGet(const COptions& options, const std::string& target, const std::string& feature,
           const std::vector<std::string>& attributes);
// assignments: ATTR=VALUE, at least one.
int RunSet(const COptions& options, const std::string& target, const std::string& feature,
           const std::vector<std::string>& assignments);

}  // namespace sorvik::cli
