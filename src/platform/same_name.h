// Names matched as the registry and Automation match them, and host names as the network does:
// ignoring the case of ASCII letters only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/oleaut.h"

inline OLECHAR FoldCase(OLECHAR c) {
    return c >= OLESTR('a') && c <= OLESTR('z') ? static_cast<OLECHAR>(c - 32) : c;
}

inline bool SameName(OleStringView a, OleStringView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](OLECHAR x, OLECHAR y) { return FoldCase(x) == FoldCase(y); });
}

// Hash and equality of names as SameName takes them, for hash tables looked up by any text
// that views a name. Not noexcept: so the standard tables keep each hash beside its entry
// instead of working it out again while they walk a bucket.
struct CNameHash {
    using is_transparent = void;
    size_t operator()(OleStringView name) const {
        uint64_t hash = 14695981039346656037u;  // FNV-1a
        for (OLECHAR c : name)
            hash = (hash ^ FoldCase(c)) * 1099511628211u;
        return static_cast<size_t>(hash);
    }
};

struct CNameEqual {
    using is_transparent = void;
    bool operator()(OleStringView a, OleStringView b) const noexcept { return SameName(a, b); }
};
