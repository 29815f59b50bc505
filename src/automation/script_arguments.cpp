#include "automation/script_arguments.h"

#include <cstring>

namespace sorvik::core {

namespace {

constexpr VARTYPE kVariantByRef = VT_BYREF | VT_VARIANT;
constexpr VARTYPE kStringArray = VT_ARRAY | VT_BSTR;
constexpr VARTYPE kVariantArray = VT_ARRAY | VT_VARIANT;

// Bytes of a value of type vt that a reference points at; 0 for a type we do not pass.
size_t ReferencedSize(VARTYPE vt) {
    if ((vt & VT_ARRAY) != 0)
        return sizeof(SAFEARRAY*);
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
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
            return 8;
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(void*);
        default:
            return 0;
    }
}

// The value a by-value parameter gets from a reference; a borrowed, shallow copy.
VARIANTARG Dereference(const VARIANTARG& in) {
    if ((in.vt & VT_BYREF) == 0 || in.byref == nullptr)
        return in;
    if (in.vt == kVariantByRef)
        return *in.pvarVal;
    const VARTYPE vt = static_cast<VARTYPE>(in.vt & ~VT_BYREF);
    const size_t size = ReferencedSize(vt);
    if (size == 0)
        return in;
    VARIANTARG value;
    VariantInit(&value);
    value.vt = vt;
    std::memcpy(&value.llVal, in.byref, size);
    return value;
}

// Copies every element of one vector into a new one of element type to, converting each with
// convert (false: the array is not convertible). S_FALSE when it was not.
template <class From, class To, class Convert>
HRESULT ConvertVector(SAFEARRAY* from, VARTYPE to, VARIANT& result, Convert convert) {
    LONG lower = 0;
    LONG upper = -1;
    if (SafeArrayGetDim(from) != 1 || FAILED(SafeArrayGetLBound(from, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(from, 1, &upper)))
        return S_FALSE;
    const ULONG count = static_cast<ULONG>(upper - lower + 1);
    SAFEARRAY* made = SafeArrayCreateVector(to, lower, count);
    if (made == nullptr)
        return E_OUTOFMEMORY;
    From* source = nullptr;
    To* target = nullptr;
    HRESULT hr = SafeArrayAccessData(from, reinterpret_cast<void**>(&source));
    if (SUCCEEDED(hr)) {
        hr = SafeArrayAccessData(made, reinterpret_cast<void**>(&target));
        for (ULONG k = 0; SUCCEEDED(hr) && hr != S_FALSE && k < count; ++k)
            hr = convert(source[k], target[k]);
        if (target != nullptr)
            SafeArrayUnaccessData(made);
        SafeArrayUnaccessData(from);
    }
    if (hr != S_OK) {
        SafeArrayDestroy(made);
        return hr;
    }
    result.vt = static_cast<VARTYPE>(VT_ARRAY | to);
    result.parray = made;
    return S_OK;
}

HRESULT CopyString(BSTR source, BSTR& copy) {
    if (source == nullptr)
        return S_OK;
    copy = SysAllocStringLen(source, SysStringLen(source));
    return copy != nullptr ? S_OK : E_OUTOFMEMORY;
}

// An array of variants that all hold strings, as an array of strings; S_FALSE for any other.
HRESULT ToStringArray(const VARIANT& variants, VARIANT& strings) {
    if (variants.vt != kVariantArray || variants.parray == nullptr)
        return S_FALSE;
    return ConvertVector<VARIANT, BSTR>(
        variants.parray, VT_BSTR, strings, [](const VARIANT& from, BSTR& to) {
            return from.vt == VT_BSTR ? CopyString(from.bstrVal, to) : S_FALSE;
        });
}

// An array of strings as an array of variants that hold them; S_FALSE for any other value.
HRESULT ToVariantArray(const VARIANT& strings, VARIANT& variants) {
    if (strings.vt != kStringArray || strings.parray == nullptr)
        return S_FALSE;
    return ConvertVector<BSTR, VARIANT>(strings.parray, VT_VARIANT, variants,
                                        [](BSTR from, VARIANT& to) {
                                            to.vt = VT_BSTR;
                                            return CopyString(from, to.bstrVal);
                                        });
}

}  // namespace

CScriptArguments::~CScriptArguments() {
    for (CSlot& slot : m_slots)
        VariantClear(&slot.owned);
}

HRESULT CScriptArguments::Adapt(const CMethodDescription& method, const DISPPARAMS& params) {
    const UINT count = params.cArgs;
    m_args.resize(count);
    m_slots.resize(count);
    for (CSlot& slot : m_slots)
        VariantInit(&slot.owned);
    for (UINT k = 0; k < count; ++k) {
        const UINT position = count - 1 - k;
        const HRESULT hr = AdaptOne(method.params[k], params.rgvarg[position], m_args[position],
                                    m_slots[position]);
        if (FAILED(hr))
            return hr;
    }
    m_params = DISPPARAMS{m_args.data(), nullptr, count, 0};
    return S_OK;
}

HRESULT CScriptArguments::AdaptOne(const CParamDescription& param, const VARIANTARG& in,
                                   VARIANTARG& out, CSlot& slot) {
    out = in;
    if (param.type == kVariantByRef) {
        if (in.vt != kVariantByRef || in.pvarVal == nullptr || !param.stringArray)
            return S_OK;
        slot.strings = in.pvarVal;
        const HRESULT hr = ToStringArray(*in.pvarVal, slot.owned);
        if (hr == S_OK) {
            out.pvarVal = &slot.owned;
            slot.target = in.pvarVal;
            m_scripting = true;
        }
        return FAILED(hr) ? hr : S_OK;
    }
    if ((param.type & VT_BYREF) != 0) {
        // An out-value into a variable: the method writes a typed temporary, handed over after.
        if (in.vt == kVariantByRef && in.pvarVal != nullptr) {
            slot.owned.vt = static_cast<VARTYPE>(param.type & ~VT_BYREF);
            slot.owned.llVal = 0;
            out.vt = param.type;
            out.byref = &slot.owned.llVal;
            slot.target = in.pvarVal;
            m_scripting = true;
        }
        return S_OK;
    }
    m_scripting = m_scripting || in.vt == kVariantByRef;
    out = Dereference(in);
    if (!param.stringArray)
        return S_OK;
    const HRESULT hr = ToStringArray(out, slot.owned);
    if (hr == S_OK) {
        out = slot.owned;
        m_scripting = true;
    }
    return FAILED(hr) ? hr : S_OK;
}

// A caller that passed anything in the scripting form gets every list of strings back as
// variants, the only arrays a script can index.
void CScriptArguments::WriteBack() {
    for (CSlot& slot : m_slots) {
        if (slot.target != nullptr) {
            VariantClear(slot.target);
            *slot.target = slot.owned;
            VariantInit(&slot.owned);
            slot.target = nullptr;
        }
        VARIANT converted;
        VariantInit(&converted);
        if (m_scripting && slot.strings != nullptr &&
            ToVariantArray(*slot.strings, converted) == S_OK) {
            VariantClear(slot.strings);
            *slot.strings = converted;
        }
    }
}

}  // namespace sorvik::core
