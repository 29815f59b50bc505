// Names matched as the registry and Automation match them: ignoring the case of ASCII letters.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace sorvik {

inline char16_t FoldCase(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

inline bool SameName(std::u16string_view a, std::u16string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

// The one spelling of every name that SameName takes as equal, for indexes.
inline std::u16string FoldedName(std::u16string_view name) {
    std::u16string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldCase);
    return folded;
}

}  // namespace sorvik
