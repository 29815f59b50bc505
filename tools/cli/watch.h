// `sorvik watch`: registers for changes of features (and, with --check, for the loss of the
// controller; with --reconnect, through a session that comes back after an outage) and prints
// each event as it arrives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace sorvik::cli {

struct CWatchLimits {
    std::optional<unsigned> count;  // changes, the first values of each registration included
    std::optional<double> seconds;
    bool check = false;  // RegisterConnectionCheck: report a lost controller and end with its code
    bool reconnect = false;  // through a session: report each outage and carry on after it
};

int RunWatch(const COptions& options, const std::string& target,
             const std::vector<std::string>& features, const CWatchLimits& limits);

}  // namespace sorvik::cli
