// `sorvik browse` and `sorvik discover`: IPLC::Browse over named hosts, the local host, or the
// network.
#pragma once

#include <sorvik/client.h>
#include <sorvik/com.h>

#include <string>
#include <vector>

#include "options.h"

namespace sorvik::cli {

// Browses hosts (none: the local host); the controllers found, or a result code.
LONG BrowseHosts(const Plc& plc, const std::vector<std::string>& hosts,
                 std::vector<ControllerInfo>& found);

int RunBrowse(const COptions& options, const std::vector<std::string>& hosts);
int RunDiscover(const COptions& options);

}  // namespace sorvik::cli
