// UTF-8 and UTF-16 code points, shared by the settings store and the ANSI conversions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvik::utf8 {

// The code point at text[i] and its length in bytes; 0 for an invalid sequence (cut short,
// overlong, a surrogate or beyond U+10FFFF).
inline size_t Decode(const unsigned char* text, size_t length, size_t i, char32_t& cp) {
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    const unsigned char lead = text[i];
    const int extra = lead < 0x80           ? 0
                      : (lead >> 5) == 0x06 ? 1
                      : (lead >> 4) == 0x0E ? 2
                      : (lead >> 3) == 0x1E ? 3
                                            : -1;
    if (extra < 0 || length - i <= static_cast<size_t>(extra))
        return 0;
    cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((text[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return static_cast<size_t>(extra) + 1;
}

inline void Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code point at text[i] (a surrogate pair counts as one), advancing i; a lone surrogate
// gives lone.
inline char32_t NextUtf16(const char16_t* text, size_t length, size_t& i, char32_t lone) {
    const char32_t unit = text[i++];
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    if (unit <= 0xDBFF && i < length && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        return 0x10000 + ((unit - 0xD800) << 10) + (text[i++] - 0xDC00);
    }
    return lone;
}

// The UTF-16 units of cp (one or two) into units; returns how many.
inline int ToUtf16(char32_t cp, char16_t units[2]) {
    if (cp < 0x10000) {
        units[0] = static_cast<char16_t>(cp);
        return 1;
    }
    units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
}

// The UTF-8 of text; a lone surrogate becomes lone.
inline std::string FromUtf16(std::u16string_view text, char32_t lone = 0xFFFD) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        Append(out, NextUtf16(text.data(), text.size(), i, lone));
    return out;
}

// Appends the UTF-16 of text up to its first invalid sequence; returns that sequence's offset,
// or npos when all of text is valid.
inline size_t AppendUtf16(std::u16string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t used = Decode(bytes, text.size(), i, cp);
        if (used == 0)
            return i;
        char16_t units[2];
        out.append(units, static_cast<size_t>(ToUtf16(cp, units)));
        i += used;
    }
    return std::string_view::npos;
}

}  // namespace sorvik::utf8
