// The command line of sorvik: its commands and options, and what each one runs.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace sorvik::cli {

using Action = std::function<int()>;

// The program's commands and options on app: a parse fills options, and sets action to what
// the command given runs.
void AddCommands(CLI::App& app, COptions& options, Action& action);

// Parses the words of a command line, the program's name first. A usage error and --help are
// reported here and their exit status returned; nothing when the command is ready to run.
std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& words);

}  // namespace sorvik::cli
