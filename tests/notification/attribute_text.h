// The attribute lists of one changed feature as short text for comparisons: "[Run=On;Err=]",
// "-" when both lists are empty variants, "?" for anything else.
#pragma once

#include "platform/oleaut.h"

namespace sorvik::test {

inline OleString StringAt(const VARIANT& list, ULONG i) {
    BSTR* data = nullptr;
    if (SafeArrayAccessData(list.parray, reinterpret_cast<void**>(&data)) != S_OK)
        return OLESTR("?");
    const OleString text = data[i] == nullptr ? OleString() : OleString(data[i]);
    SafeArrayUnaccessData(list.parray);
    return text;
}

inline OleString AttributeText(const VARIANT& names, const VARIANT& values) {
    if (names.vt == VT_EMPTY && values.vt == VT_EMPTY)
        return OLESTR("-");
    constexpr VARTYPE kStrings = VT_ARRAY | VT_BSTR;
    if (names.vt != kStrings || values.vt != kStrings ||
        names.parray->rgsabound[0].cElements != values.parray->rgsabound[0].cElements) {
        return OLESTR("?");
    }
    OleString text = OLESTR("[");
    for (ULONG j = 0; j < names.parray->rgsabound[0].cElements; ++j) {
        if (j > 0)
            text += OLESTR(";");
        text += StringAt(names, j) + OLESTR("=") + StringAt(values, j);
    }
    return text + OLESTR("]");
}

}  // namespace sorvik::test
