// Variants of the POSIX runtime: the type word decides what the 16-byte value owns.
#include <sorvik/automation.h>

#include "values.h"

using namespace sorvik::runtime;

namespace {

constexpr VARTYPE kFlags = VT_ARRAY | VT_BYREF;

bool IsValidType(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE flags = vt & ~VT_TYPEMASK;
    if ((flags & ~kFlags) != 0)
        return false;
    if (flags != 0)
        return ElementSize(base) != 0;
    return base == VT_EMPTY || base == VT_NULL || (base != VT_VARIANT && ElementSize(base) != 0);
}

// Frees what a directly held value owns; a reference owns nothing.
HRESULT ReleaseValue(VARIANT& v) {
    if ((v.vt & VT_BYREF) != 0)
        return S_OK;
    if ((v.vt & VT_ARRAY) != 0)
        return SafeArrayDestroy(v.parray);
    switch (v.vt) {
        case VT_BSTR:
            SysFreeString(v.bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            ReleaseInterface(v.punkVal);
            break;
        default:
            break;
    }
    return S_OK;
}

// Turns a bitwise copy into an owning one; on failure v owns nothing that needs freeing.
HRESULT DuplicateValue(VARIANT& v) {
    if ((v.vt & VT_BYREF) != 0)
        return S_OK;
    if ((v.vt & VT_ARRAY) != 0) {
        SAFEARRAY* copy = nullptr;
        const HRESULT hr = SafeArrayCopy(v.parray, &copy);
        v.parray = copy;
        return hr;
    }
    switch (v.vt) {
        case VT_BSTR:
            return DuplicateString(v.bstrVal, &v.bstrVal);
        case VT_UNKNOWN:
        case VT_DISPATCH:
            AddRefInterface(v.punkVal);
            return S_OK;
        default:
            return S_OK;
    }
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (v == nullptr)
        return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr)
        return E_INVALIDARG;
    if (!IsValidType(v->vt))
        return DISP_E_BADVARTYPE;
    // A locked array stays where it is, so the caller can unlock it and clear again.
    const HRESULT hr = ReleaseValue(*v);
    if (FAILED(hr))
        return hr;
    v->vt = VT_EMPTY;
    return S_OK;
}

// The copy is made before dest is cleared, so src may live inside what dest owns.
HRESULT VariantCopy(VARIANT* dest, VARIANT* src) {
    if (dest == nullptr || src == nullptr)
        return E_INVALIDARG;
    if (!IsValidType(src->vt))
        return DISP_E_BADVARTYPE;
    if (dest == src)
        return S_OK;
    VARIANT copy = *src;
    HRESULT hr = DuplicateValue(copy);
    if (FAILED(hr))
        return hr;
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        ReleaseValue(copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}
