// --config FILE: a JSON description of the controllers that replaces the built-in model.
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace controller {

// The format, as --help and docs/simulator.md show it.
extern const char* const kConfigFormat;

// Throws std::runtime_error naming the problem when the file cannot be read or is not valid.
std::vector<CController> LoadConfig(const std::string& path);
std::vector<CController> ParseConfig(const std::string& text);

}  // namespace controller
