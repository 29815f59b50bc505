/*
 * Turns command-line words into numbers and attribute pairs, keeping no state between calls.
 */
#include "arguments.h"

#include <charconv>

namespace sorvik::cli {

bool ParseNumber(std::string_view text, DWORD& number) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(begin, end, number, hex ? 16 : 10);
    // A bare "0x" leaves no digits and fails. "12a" fails too, because parsing stops before the
    // end, but number already holds 12 then.
    return begin != end && error == std::errc() && last == end;
}

Attributes SplitAttributes(const std::vector<std::string>& items) {
    Attributes out;
    for (const std::string& item : items) {
        const size_t equals = item.find('=');
        out.push_back(
            {item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1)});
    }
    return out;
}

}  // namespace sorvik::cli
