/*
 * Turns lists of wide strings into Automation string arrays and back, and pairs a name array with
 * a value array by position to look up one attribute.
 */
#include "ole_values.h"

void SetStrings(VARIANT& target, const std::vector<std::wstring>& texts) {
    VariantClear(&target);
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
        BSTR text = SysAllocStringLen(texts[i].data(), static_cast<UINT>(texts[i].size()));
        SafeArrayPutElement(array, &i, text);
        // SafeArrayPutElement stores its own copy of the string, so this one is still ours to
        // free.
        SysFreeString(text);
    }
    target.vt = VT_ARRAY | VT_BSTR;
    target.parray = array;
}

std::vector<std::wstring> Strings(const VARIANT& source) {
    std::vector<std::wstring> texts;
    if (source.vt != (VT_ARRAY | VT_BSTR) || source.parray == nullptr)
        return texts;
    LONG lower = 0;
    // Both bounds are inclusive, so starting from 0 and -1 leaves the loop empty if they cannot be
    // read.
    LONG upper = -1;
    SafeArrayGetLBound(source.parray, 1, &lower);
    SafeArrayGetUBound(source.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR text = nullptr;
        if (SUCCEEDED(SafeArrayGetElement(source.parray, &i, &text)))
            texts.emplace_back(text != nullptr ? text : L"", SysStringLen(text));
        SysFreeString(text);
    }
    return texts;
}

std::optional<std::wstring> AttributeValue(const VARIANT& names, const VARIANT& values,
                                           const std::wstring& name) {
    const std::vector<std::wstring> n = Strings(names);
    const std::vector<std::wstring> v = Strings(values);
    // Stops at the shorter list: a name without a value beside it counts as not found.
    for (size_t i = 0; i < n.size() && i < v.size(); ++i) {
        if (n[i] == name)
            return v[i];
    }
    return std::nullopt;
}
