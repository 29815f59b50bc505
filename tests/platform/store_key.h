// The settings store as the tests reach it: a key of HKEY_CURRENT_USER opened or created for a
// scope, and the bytes of the values they write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace sorvik::test {

using Bytes = std::vector<BYTE>;

constexpr const OLECHAR* kKey = u"SOFTWARE\\Orvane\\Merivox\\General\\Defaults";
constexpr const char* kKeySection =
    "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults";

inline Bytes Units(std::u16string_view text) {
    Bytes bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<BYTE>(u & 0xFF));
        bytes.push_back(static_cast<BYTE>(u >> 8));
    }
    return bytes;
}

inline Bytes Sz(std::u16string_view text) {
    return Units(std::u16string(text) + u'\0');
}

inline Bytes Dword(DWORD n) {
    return {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
}

class CKey {
  public:
    explicit CKey(const OLECHAR* path = kKey, bool create = true) {
        status = create
                     ? RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, &handle, &disposition)
                     : RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &handle);
    }
    ~CKey() {
        if (handle != nullptr)
            RegCloseKey(handle);
    }
    LSTATUS Set(const OLECHAR* name, DWORD type, const Bytes& data) const {
        return RegSetValueExW(handle, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    // The value's type and bytes, or nothing when it cannot be read.
    std::optional<std::pair<DWORD, Bytes>> Get(const OLECHAR* name) const {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(handle, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        Bytes data(size);
        if (RegQueryValueExW(handle, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::make_pair(type, data);
    }

    HKEY handle = nullptr;
    DWORD disposition = 0;
    LSTATUS status;
};

}  // namespace sorvik::test
