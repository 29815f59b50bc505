// Command-line options of sorvik-controller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "discovery.h"
#include "http_server.h"

namespace controller {

struct Options {
    ServerSettings server;
    std::string config;
    std::string record;
    std::vector<std::string> changes;
    std::vector<std::string> faults;
    bool discovery = false;
    DiscoverySettings discovery_settings;
    int discovery_delay_ms = 0;
    bool discovery_silent = false;
    bool discovery_close_empty = false;
};

// nullopt when the program should exit with `exit_code` (--help, or an error already printed).
std::optional<Options> ParseOptions(int argc, char** argv, int& exit_code);

}  // namespace controller
