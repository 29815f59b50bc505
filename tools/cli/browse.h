// `sorvik browse` and `sorvik discover`: IPLC::Browse over named hosts, the local host, or the
// network.
#pragma once

#include <sorvik/sorvik.h>

#include <string>
#include <vector>

#include "options.h"

namespace sorvik::cli {

struct Controller {
    std::string path;
    std::string status;
};

// Browses hosts (none: the local host); the controllers found, or a result code.
LONG BrowseHosts(IPLC* plc, const std::vector<std::string>& hosts, std::vector<Controller>& found);

int RunBrowse(const Options& options, const std::vector<std::string>& hosts);
int RunDiscover(const Options& options);

}  // namespace sorvik::cli
