// Names matched as the registry and Automation match them: ignoring the case of ASCII letters.
#pragma once

#include <algorithm>
#include <string_view>

namespace sorvik {

inline bool SameName(std::u16string_view a, std::u16string_view b) {
    const auto fold = [](char16_t c) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

}  // namespace sorvik
