// `sorvik doctor`: checks what a command needs, in the order it needs it (the settings store,
// the registration, the port, a controller on the local host), one line each, and stops at the
// first that fails with what to do about it.
#pragma once

#include "options.h"

namespace sorvik::cli {

// 0 when every check passed, else the exit status of the first that failed.
int RunDoctor(const COptions& options);

}  // namespace sorvik::cli
