// Names matched as the registry and Automation match them: ignoring the case of ASCII letters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace sorvik {

inline char16_t FoldCase(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

inline bool SameName(std::u16string_view a, std::u16string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

// Hash and equality of names as SameName takes them, for hash tables looked up by any text
// that views a name. Not noexcept: so the standard tables keep each hash beside its entry
// instead of working it out again while they walk a bucket.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view name) const {
        size_t hash = 14695981039346656037u;  // FNV-1a
        for (char16_t c : name)
            hash = (hash ^ FoldCase(c)) * 1099511628211u;
        return hash;
    }
};

struct NameEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept {
        return SameName(a, b);
    }
};

}  // namespace sorvik
