// Strings of the POSIX runtime: [uint32 byte length][units...][zero unit].
#include <sorvik/automation.h>

#include <cstdlib>
#include <cstring>

#include "allocation_probe.h"

namespace {

// Each string is one malloc block: a 32-bit byte count, the data, then zeros, and callers hold a
// pointer just past the count. The allocating functions all end in AllocateBytes, and the length
// and free functions step back over the prefix, so they take only pointers made here, or null.
constexpr size_t kPrefix = sizeof(uint32_t);

// Room for the prefix, the bytes and a zero unit (plus one byte when the length is odd).
BSTR AllocateBytes(const void* bytes, UINT byteLength) {
    // The spare byte matters for odd lengths: 3 data bytes occupy offsets 0 to 2, and zeros at 3,
    // 4 and 5 leave a whole zero unit at offset 4.
    const size_t total = kPrefix + size_t{byteLength} + sizeof(OLECHAR) + 1;
    if (SorvikTestAllocationFails())
        return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(total));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &byteLength, kPrefix);
    uint8_t* data = block + kPrefix;
    if (bytes != nullptr) {
        std::memcpy(data, bytes, byteLength);
    } else {
        std::memset(data, 0, byteLength);
    }
    std::memset(data + byteLength, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(data);
}

size_t UnitLength(const OLECHAR* text) {
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Bounds the byte count so that it fits a UINT and the prefix and terminator can be added
    // without wrapping.
    if (length > (UINT32_MAX - 16) / sizeof(OLECHAR))
        return nullptr;
    return AllocateBytes(text, length * sizeof(OLECHAR));
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr)
        return nullptr;
    const size_t length = UnitLength(text);
    if (length > UINT32_MAX / sizeof(OLECHAR))
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
    if (length > UINT32_MAX - 16)
        return nullptr;
    return AllocateBytes(bytes, length);
}

void SysFreeString(BSTR text) {
    if (text != nullptr)
        std::free(reinterpret_cast<uint8_t*>(text) - kPrefix);
}

UINT SysStringByteLen(BSTR text) {
    if (text == nullptr)
        return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - kPrefix, kPrefix);
    return bytes;
}

UINT SysStringLen(BSTR text) {
    // An odd last byte is dropped: 5 bytes count as 2 units.
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

// Compares unit values, ignoring locale and flags. Null has length 0 and so equals an empty
// string; a prefix sorts first.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG) {
    const UINT a = SysStringLen(left);
    const UINT b = SysStringLen(right);
    const UINT n = a < b ? a : b;
    for (UINT i = 0; i < n; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? VARCMP_LT : VARCMP_GT;
    }
    if (a == b)
        return VARCMP_EQ;
    return a < b ? VARCMP_LT : VARCMP_GT;
}
