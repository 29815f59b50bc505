// Automation values for the C++ client: string arrays in and out (the owners are owners.h's).
#pragma once

#include <sorvik/automation.h>

#include <optional>
#include <string>
#include <vector>

// texts as a VT_ARRAY | VT_BSTR variant.
void SetStrings(VARIANT& target, const std::vector<std::wstring>& texts);
// The strings of a VT_ARRAY | VT_BSTR variant; none for anything else.
std::vector<std::wstring> Strings(const VARIANT& source);
// The value that stands beside the first attribute of that name, or none.
std::optional<std::wstring> AttributeValue(const VARIANT& names, const VARIANT& values,
                                           const std::wstring& name);
