// UTF-8 text to and from the component's automation values: strings and arrays of strings.
#pragma once

#include <sorvik/client.h>
#include <sorvik/owners.h>

#include <string>
#include <string_view>
#include <vector>

namespace sorvik::detail {

// An invalid UTF-8 byte becomes U+FFFD; so does a lone surrogate on the way back.
std::basic_string<OLECHAR> ToOle(std::string_view text);
UniqueBstr ToBstr(std::string_view text);
std::string ToUtf8(BSTR text);

// An array of strings (VT_ARRAY | VT_BSTR) in out; left empty for no strings.
void PutStrings(VARIANT& out, const std::vector<std::string>& strings);
// The strings of an array of strings; none for VT_EMPTY or anything else.
std::vector<std::string> Strings(const VARIANT& value);
// The lists of an array of variants that each hold an array of strings (or nothing).
std::vector<std::vector<std::string>> StringLists(const VARIANT& value);

// Names and values as the two parallel arrays that IFeature takes.
struct CAttributeArrays {
    explicit CAttributeArrays(const Attributes& attributes);
    UniqueVariant names;
    UniqueVariant values;
};
// The pairs of two parallel arrays; a missing value is empty.
Attributes ToAttributes(const VARIANT& names, const VARIANT& values);

}  // namespace sorvik::detail
