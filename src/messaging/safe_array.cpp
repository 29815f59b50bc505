#include "messaging/safe_array.h"

#include <new>

namespace sorvik::core {

void ThrowIfFailed(HRESULT hr) {
    if (hr == E_OUTOFMEMORY)
        throw std::bad_alloc();
    if (FAILED(hr))
        throw CAutomationError(hr);
}

namespace safe_array_detail {
namespace {

VARTYPE ArrayOf(VARTYPE vt) {
    return static_cast<VARTYPE>(VT_ARRAY | vt);
}
VARTYPE ReferenceTo(VARTYPE vt) {
    return static_cast<VARTYPE>(VT_BYREF | vt);
}

ULONG ElementBytes(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return sizeof(LONG);
    }
}

// A host's variant may name one element type and hold an array of another: its elements are
// trusted only when they have the size of ours and, where the array records a type, that type.
SAFEARRAY* Checked(SAFEARRAY* array, VARTYPE vt) {
    if (array == nullptr || array->cDims == 0 || array->cbElements != ElementBytes(vt))
        return nullptr;
    VARTYPE recorded = vt;
    if (SUCCEEDED(SafeArrayGetVartype(array, &recorded)) && recorded != vt)
        return nullptr;
    return array;
}

// The array the holder owns or refers to; null when it has none of this element type.
SAFEARRAY* ArrayIn(const VARIANT& holder, VARTYPE vt) {
    if (holder.vt == ArrayOf(vt))
        return Checked(holder.parray, vt);
    if (holder.vt == ReferenceTo(ArrayOf(vt)) && holder.pparray != nullptr) {
        return Checked(*holder.pparray, vt);
    }
    return nullptr;
}

}  // namespace

// The count of the first bound, whatever the number of dimensions.
ULONG Count(const VARIANT& holder, VARTYPE vt) {
    const SAFEARRAY* array = ArrayIn(holder, vt);
    return array == nullptr ? 0 : array->rgsabound[0].cElements;
}

int Redim(VARIANT& holder, VARTYPE vt, ULONG count) {
    if (count == 0)
        return Destroy(holder);
    if (holder.vt == VT_EMPTY) {
        SAFEARRAY* array = SafeArrayCreateVector(vt, 0, count);
        if (array == nullptr)
            return SAFEARRAY_CREATE_FAILED;
        holder.vt = ArrayOf(vt);
        holder.parray = array;
        return SAFEARRAY_OK;
    }
    SAFEARRAY* array = ArrayIn(holder, vt);
    if (array == nullptr)
        return SAFEARRAY_NO_ARRAY;
    SAFEARRAYBOUND bound{count, array->rgsabound[0].lLbound};
    return FAILED(SafeArrayRedim(array, &bound)) ? SAFEARRAY_REDIM_FAILED : SAFEARRAY_OK;
}

// A reference owns nothing of its own, so only the array it reaches is destroyed.
int Destroy(VARIANT& holder) {
    if ((holder.vt & VT_BYREF) == 0) {
        return FAILED(VariantClear(&holder)) ? SAFEARRAY_DESTROY_FAILED : SAFEARRAY_OK;
    }
    if ((holder.vt & VT_ARRAY) != 0 && holder.pparray != nullptr) {
        if (FAILED(SafeArrayDestroy(*holder.pparray)))
            return SAFEARRAY_DESTROY_FAILED;
        *holder.pparray = nullptr;
    }
    holder.vt = VT_EMPTY;
    return SAFEARRAY_OK;
}

int AttachStrings(VARIANT& holder, VARIANT& source) {
    const VARTYPE strings = ArrayOf(VT_BSTR);
    if (holder.vt != VT_EMPTY && holder.vt != strings)
        return SAFEARRAY_WRONG_TYPE;
    if (source.vt != VT_EMPTY && source.vt != strings && source.vt != ReferenceTo(strings)) {
        return SAFEARRAY_WRONG_TYPE;
    }
    ThrowIfFailed(VariantClear(&holder));
    holder = source;
    source.vt = VT_EMPTY;
    return SAFEARRAY_OK;
}

int Lock(const VARIANT& holder, VARTYPE vt, ULONG index, void** data) {
    if (holder.vt == VT_EMPTY)
        return SAFEARRAY_INDEX_OUT_OF_RANGE;
    SAFEARRAY* array = ArrayIn(holder, vt);
    if (array == nullptr)
        return SAFEARRAY_NO_ARRAY;
    if (index >= array->rgsabound[0].cElements)
        return SAFEARRAY_INDEX_OUT_OF_RANGE;
    return FAILED(SafeArrayAccessData(array, data)) ? SAFEARRAY_LOCK_FAILED : SAFEARRAY_OK;
}

int Unlock(const VARIANT& holder, VARTYPE vt) {
    return FAILED(SafeArrayUnaccessData(ArrayIn(holder, vt))) ? SAFEARRAY_UNLOCK_FAILED
                                                              : SAFEARRAY_OK;
}

}  // namespace safe_array_detail

int CSafeArrayStringData::SetAt(ULONG index, BSTR text) {
    return SetAt(index, static_cast<const OLECHAR*>(text));
}

int CSafeArrayStringData::SetAt(ULONG index, const OLECHAR* text) {
    return Store(index, CStringHolder(text));
}

int CSafeArrayStringData::SetAt(ULONG index, OleStringView text) {
    return Store(index, CStringHolder(text));
}

int CSafeArrayStringData::Store(ULONG index, CStringHolder copy) {
    return Replace(index, copy.Detach(), [](BSTR unused) { SysFreeString(unused); });
}

int CSafeArrayVariantData::SetAt(ULONG index, VARIANT element) {
    VARIANT copy;
    VariantInit(&copy);
    ThrowIfFailed(VariantCopy(&copy, &element));
    return Replace(index, copy, [](VARIANT unused) { VariantClear(&unused); });
}

LONG& CSafeArrayLongData::GetAt(ULONG index) {
    LONG* element = nullptr;
    safe_array_detail::VisitElement<LONG>(m_holder, VT_I4, index,
                                          [&](LONG& slot) { element = &slot; });
    if (element != nullptr)
        return *element;
    // Per thread, so that a write through it on one thread never races another's read.
    thread_local LONG none;
    none = 0;
    return none;
}

}  // namespace sorvik::core
