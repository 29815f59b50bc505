/*
 * Turns the arguments of a late-bound call into variants of the declared types, in declaration
 * order. Take walks the parameters and hands each to TakeOne, which copies the variant, narrows an
 * integer or asks an object for the declared interface. Copies are shallow and borrow from the
 * caller's arguments, which must outlive this object. Only interfaces obtained here are owned, and
 * the destructor releases them.
 */
#include "platform/posix/typeinfo_arguments.h"

#include <limits>

namespace {

// A whole number of any integer variant type, when it has one.
bool IntegerOf(const VARIANTARG& arg, LONGLONG& value, bool& unsignedTooLarge) {
    unsignedTooLarge = false;
    switch (arg.vt) {
        case VT_I1:
            // The byte field is unsigned, so the cast restores the sign: 0xFF becomes -1, not 255.
            value = static_cast<int8_t>(arg.bVal);
            return true;
        case VT_UI1:
            value = arg.bVal;
            return true;
        case VT_I2:
            value = arg.iVal;
            return true;
        case VT_UI2:
            // The reverse case: the field is signed, and without the cast 65535 would be read as
            // -1.
            value = static_cast<USHORT>(arg.iVal);
            return true;
        case VT_I4:
        case VT_INT:
            value = arg.lVal;
            return true;
        case VT_UI4:
        case VT_UINT:
            value = arg.uintVal;
            return true;
        case VT_I8:
            value = arg.llVal;
            return true;
        case VT_UI8:
            // Values of 2^63 and above look negative through the signed field. Without this flag
            // the largest one would read as -1 and pass the range check in TakeInteger.
            unsignedTooLarge = arg.llVal < 0;
            value = arg.llVal;
            return true;
        default:
            return false;
    }
}

}  // namespace

CTypedArguments::~CTypedArguments() {
    for (IUnknown* item : m_interfaces)
        item->Release();
}

HRESULT CTypedArguments::Take(const CMethodDescription& method, const DISPPARAMS& params,
                              UINT* argErr) {
    const UINT count = params.cArgs;
    m_slots.resize(count);
    for (UINT k = 0; k < count; ++k) {
        VariantInit(&m_slots[k]);
        // Automation passes arguments last first. With three of them, parameter 0 is read from
        // index 2 and parameter 2 from index 0. On failure argErr receives this reversed index,
        // the one into the caller's array.
        const UINT position = count - 1 - k;
        const HRESULT hr = TakeOne(method.params[k], params.rgvarg[position], m_slots[k]);
        if (FAILED(hr)) {
            if (argErr != nullptr)
                *argErr = position;
            return hr;
        }
    }
    return S_OK;
}

HRESULT CTypedArguments::TakeOne(const CParamDescription& param, const VARIANTARG& arg,
                                 VARIANTARG& slot) {
    if (param.type == VT_VARIANT) {
        slot = arg;
        return S_OK;
    }
    // The type must match exactly, with no conversion: a string passed by reference is refused
    // where a plain string is declared.
    if ((param.type & VT_BYREF) != 0 || param.type == VT_BSTR) {
        if (arg.vt != param.type)
            return DISP_E_TYPEMISMATCH;
        slot = arg;
        return S_OK;
    }
    if (param.type == VT_I4)
        return TakeInteger(arg, slot);
    if (param.type == VT_DISPATCH)
        return TakeInterface(param, arg, slot);
    return DISP_E_BADVARTYPE;
}

// Scripting languages pass small literals as VT_I2 or VT_UI1: any integer that fits is taken.
HRESULT CTypedArguments::TakeInteger(const VARIANTARG& arg, VARIANTARG& slot) const {
    LONGLONG value = 0;
    bool unsignedTooLarge = false;
    // A VT_UI4 of 3000000000 is refused because it exceeds the LONG maximum of 2147483647, while
    // 70000 is taken whatever its integer type.
    if (!IntegerOf(arg, value, unsignedTooLarge) || unsignedTooLarge ||
        value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max())
        return DISP_E_TYPEMISMATCH;
    slot.vt = VT_I4;
    slot.lVal = static_cast<LONG>(value);
    return S_OK;
}

// The method gets the interface it declares, asked of the caller's object, and not a cast.
HRESULT CTypedArguments::TakeInterface(const CParamDescription& param, const VARIANTARG& arg,
                                       VARIANTARG& slot) {
    if (arg.vt != VT_DISPATCH && arg.vt != VT_UNKNOWN)
        return DISP_E_TYPEMISMATCH;
    slot.vt = VT_DISPATCH;
    // A null object stays null, and without a declared interface id the caller's pointer is passed
    // as it is. Neither adds a reference, so neither is recorded for release.
    if (arg.punkVal == nullptr || param.iid == nullptr) {
        slot.punkVal = arg.punkVal;
        return S_OK;
    }
    void* asked = nullptr;
    if (FAILED(arg.punkVal->QueryInterface(*param.iid, &asked)))
        return DISP_E_TYPEMISMATCH;
    // QueryInterface returned a counted reference; recording it here lets the destructor release
    // it after the call.
    m_interfaces.push_back(static_cast<IUnknown*>(asked));
    slot.byref = asked;
    return S_OK;
}
