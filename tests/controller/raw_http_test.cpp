// The test client's UTF-16LE reader leans on the runtime's UTF-8 encoder; this pins what the
// suites rely on, lone surrogates included, should that encoder change for the runtime's sake.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/raw_http.h"

namespace sorvik::test {
namespace {

std::string Le(std::initializer_list<char16_t> units) {
    std::string bytes;
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST(RawHttp, FromUtf16LeKeepsWhatTheServerSent) {
    struct CCase {
        const char* row;
        std::string bytes;
        std::string text;
    };
    const std::vector<CCase> cases = {
        {"empty", "", ""},
        {"ASCII", Le({u'A', u'b'}), "Ab"},
        {"two bytes", Le({0x00E9, 0x07FF}), "\xC3\xA9\xDF\xBF"},
        {"three bytes", Le({0x0800, 0x20AC, 0xFFFF}), "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        {"a pair is one code point", Le({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {"the highest pair", Le({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {"odd last byte is dropped", Le({u'A'}) + "B", "A"},
        {"lone low surrogate stays", Le({u'A', 0xDC00, u'Z'}), "A\xED\xB0\x80Z"},
        {"lone high surrogate at the end stays", Le({u'A', 0xD800}), "A\xED\xA0\x80"},
        {"high surrogate before an odd byte stays", Le({0xDBFF}) + "x", "\xED\xAF\xBF"},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(FromUtf16Le(c.bytes), c.text) << c.row;
    }
}

}  // namespace
}  // namespace sorvik::test
