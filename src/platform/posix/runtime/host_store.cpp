/*
 * Reads a key's default value with two queries, the first for its type and byte size, the second
 * for the data, and strips trailing zeros.
 */
#include "host_store.h"

#include "platform/registry.h"

namespace sorvik::host {

bool ReadClassesText(const std::u16string& subKey, std::u16string& text) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    // The extra unit covers odd sizes: 5 bytes get 3 units, and size 0 still gets one.
    std::u16string units(size / sizeof(char16_t) + 1, u'\0');
    if (status == ERROR_SUCCESS && type == REG_SZ)
        status = RegQueryValueExW(key, nullptr, nullptr, &type,
                                  reinterpret_cast<BYTE*>(units.data()), &size);
    // Closed before the status is examined, so success and failure both release the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return false;
    // Stored with its terminating zero, or without one.
    units.resize(size / sizeof(char16_t));
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    text = std::move(units);
    return true;
}

}  // namespace sorvik::host
