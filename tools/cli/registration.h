// `sorvik register` and `sorvik unregister`: the module's own DllRegisterServer and
// DllUnregisterServer, run against the store in use.
#pragma once

#include <string>

#include "options.h"

namespace sorvik::cli {

// module: the file to register; empty for the default module (DefaultModulePath).
int RunRegister(const COptions& options, const std::string& module);
// Unregisters --module, else the registered module, else the default one.
int RunUnregister(const COptions& options);

}  // namespace sorvik::cli
