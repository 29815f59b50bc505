// COM base interfaces and GUIDs: the system's on Windows, the runtime's own on POSIX.
#pragma once

#include <sorvik/com.h>
