// The log's defences against what comes from outside: bytes escaped and cut short, and warnings
// about one topic held back to one a period, with a count, for a bounded number of topics.
#include <gtest/gtest.h>

#include "log.h"

namespace sorvik::gateway {
namespace {

using namespace std::chrono_literals;

TEST(GatewayLog, OutsideBytesAreEscaped) {
    const struct {
        const char* row;
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "set LED refused", "set LED refused"},
        {"line break and escape", "a\nb\x1b[2J", "a\\x0ab\\x1b[2J"},
        {"tab, NUL and DEL", std::string("\t\0\x7f", 3), "\\x09\\x00\\x7f"},
        {"backslash", "a\\x41", "a\\x5cx41"},
        {"UTF-8 kept",
         "Stra\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x94\xa7",
         "Stra\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x94\xa7"},
        {"stray continuation", "\x80", "\\x80"},
        {"cut sequence", "\xe2\x82", "\\xe2\\x82"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"C1 control", "\xc2\x9b", "\\xc2\\x9b"},
        {"invalid lead", "\xff\xfe", "\\xff\\xfe"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Printable(row.in), row.out) << row.row;
}

TEST(GatewayLog, LongTextIsCutWithItsLength) {
    EXPECT_EQ(Printable(std::string(10, 'a'), 4), "aaaa... (10 bytes)");
    EXPECT_EQ(Printable("\n\n\n", 5), "\\x0a\\x0a... (3 bytes)");
    EXPECT_EQ(Printable("abcd", 4), "abcd");
    EXPECT_LT(Printable(std::string(1 << 20, '\n')).size(), kMostLoggedBytes + 40);
}

TEST(GatewayLog, WarningsOfOneTopicAreHeldBackWithACount) {
    CWarningLimiter limiter(10s, 8);
    const auto t0 = CWarningLimiter::Clock::now();
    const struct {
        const char* key;
        std::chrono::milliseconds at;
        std::optional<std::uint64_t> admitted;  // the count held back before it; none: held
    } rows[] = {
        {"a", 0ms, 0},     {"a", 1ms, std::nullopt}, {"a", 9999ms, std::nullopt},
        {"b", 9999ms, 0},  {"a", 10000ms, 2},        {"a", 10001ms, std::nullopt},
        {"a", 25000ms, 1}, {"b", 25000ms, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(limiter.Admit(row.key, t0 + row.at), row.admitted)
            << row.key << " at " << row.at.count() << " ms";
    }
}

// A flood of topics shares one key past the bound: a line now and then, not one a topic.
TEST(GatewayLog, TopicsPastTheBoundShareOneKey) {
    CWarningLimiter limiter(10s, 4);
    const auto t0 = CWarningLimiter::Clock::now();
    int admitted = 0;
    for (int i = 0; i < 1000; ++i)
        admitted += limiter.Admit("topic/" + std::to_string(i), t0).has_value() ? 1 : 0;
    EXPECT_EQ(admitted, 5) << "four topics of their own, then one line for all the others";
    EXPECT_EQ(limiter.Admit("topic/999", t0 + 10s), 0u) << "quiet keys made room";
    for (const char* key : {"later/1", "later/2"})
        EXPECT_EQ(limiter.Admit(key, t0 + 10s), 0u) << key;
    EXPECT_EQ(limiter.Admit("later/3", t0 + 10s), 995u) << "full again: the others' count";
}

}  // namespace
}  // namespace sorvik::gateway
