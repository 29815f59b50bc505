// `sorvik register` and `sorvik unregister`: the module's own DllRegisterServer and
// DllUnregisterServer, run against the user's store, or with --system the machine-wide one.
#pragma once

#include <string>

#include "options.h"

namespace sorvik::cli {

// module: the file to register; empty for the default module (DefaultModulePath).
int RunRegister(const COptions& options, const std::string& module, bool system);
// Unregisters --module, else the registered module, else the default one.
int RunUnregister(const COptions& options, bool system);

}  // namespace sorvik::cli
