// Automation values for the C++ client: an owned VARIANT and string arrays in and out.
#pragma once

#include <sorvik/automation.h>

#include <optional>
#include <string>
#include <vector>

// A VARIANT that is cleared when it goes.
struct CVariant {
    VARIANT v;
    CVariant() { VariantInit(&v); }
    ~CVariant() { VariantClear(&v); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
};

// texts as a VT_ARRAY | VT_BSTR variant.
void SetStrings(VARIANT& target, const std::vector<std::wstring>& texts);
// The strings of a VT_ARRAY | VT_BSTR variant; none for anything else.
std::vector<std::wstring> Strings(const VARIANT& source);
// The value that stands beside the first attribute of that name, or none.
std::optional<std::wstring> AttributeValue(const VARIANT& names, const VARIANT& values,
                                           const std::wstring& name);
