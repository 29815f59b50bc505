// One hexadecimal digit of either case, as the runtime's text forms (GUIDs, the settings file)
// read them.
#pragma once

namespace sorvik::runtime {

// 0 to 15, or -1 for a unit that is no hexadecimal digit.
constexpr int HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

}  // namespace sorvik::runtime
