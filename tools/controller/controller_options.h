// Command-line options of sorvik-controller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "discovery_answerer.h"
#include "http_server.h"

namespace controller {

struct CControllerOptions {
    CServerSettings server;
    std::string config;
    std::string record;
    std::vector<std::string> changes;
    std::vector<std::string> faults;
    bool discovery = false;
    CDiscoverySettings discoverySettings;
    int discoveryDelayMs = 0;
    bool discoverySilent = false;
    bool discoveryCloseEmpty = false;
};

// nullopt when the program should exit with `exitCode` (--help, or an error already printed).
std::optional<CControllerOptions> ParseOptions(int argc, char** argv, int& exitCode);

}  // namespace controller
