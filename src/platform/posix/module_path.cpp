#include "platform/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string_view>

#include "platform/posix/utf8.h"

bool GetModulePath(const void* address, OleString& path) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return false;
    // The loader reports the name it was given, which may be relative.
    char full[PATH_MAX];
    if (realpath(info.dli_fname, full) == nullptr)
        return false;
    path.clear();
    return sorvik::utf8::AppendUtf16(path, full) == std::string_view::npos;
}
