// The DLL that holds an address, by the loader's own record of it.
#include <windows.h>

#include "platform/module_path.h"

bool GetModulePath(const void* address, OleString& path) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return false;
    // A path longer than the buffer is cut and reported as filling it; grow until it fits.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        path.resize(size);
        const DWORD length = GetModuleFileNameW(module, path.data(), size);
        if (length == 0)
            return false;
        if (length < size) {
            path.resize(length);
            return true;
        }
    }
    return false;
}
