// An object's address as text: lower-case hexadecimal of the whole pointer, no leading zeros, no
// prefix. Lock names and client identities are written this way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/oleaut.h"

inline void AppendHexAddress(OleString& output, const void* address) {
    auto value = reinterpret_cast<std::uintptr_t>(address);
    OLECHAR digits[2 * sizeof value];
    size_t count = 0;
    do {
        digits[count++] = OLESTR("0123456789abcdef")[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count > 0) {
        output.push_back(digits[--count]);
    }
}

inline OleString HexAddress(const void* address) {
    OleString text;
    AppendHexAddress(text, address);
    return text;
}
