// Where a loaded module lives: the full path of the shared library (or DLL) that holds an
// address, as self-registration writes it for hosts to load.
#pragma once

#include "platform/oleaut.h"

// False when the address belongs to no module or the path cannot be had.
bool GetModulePath(const void* address, OleString& path);
