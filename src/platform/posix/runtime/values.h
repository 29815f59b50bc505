// What the runtime's variant and array functions share: which element types exist, how big
// they are, and how one value of each kind is duplicated and released.
#pragma once

#include <sorvik/automation.h>

namespace sorvik::runtime {

// Bytes per element for the types an array (or a reference) may hold; 0 for any other type.
constexpr ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
            return 8;
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(IUnknown*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

// A byte-exact copy, so embedded zero units and an odd byte survive; null stays null.
inline HRESULT DuplicateString(BSTR source, BSTR* copy) {
    *copy = nullptr;
    if (source == nullptr)
        return S_OK;
    *copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
    return *copy == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Interfaces are released through their own vtable: the object may live in another module.
inline void ReleaseInterface(IUnknown* unknown) {
    if (unknown != nullptr)
        unknown->Release();
}

inline void AddRefInterface(IUnknown* unknown) {
    if (unknown != nullptr)
        unknown->AddRef();
}

}  // namespace sorvik::runtime
