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
    const std::string_view bytes(full);
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    path.clear();
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const size_t length = sorvik::utf8::Decode(text, bytes.size(), i, cp);
        if (length == 0)
            return false;
        char16_t units[2];
        path.append(units, static_cast<size_t>(sorvik::utf8::ToUtf16(cp, units)));
        i += length;
    }
    return true;
}
