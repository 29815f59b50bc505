// The one timestamp form of the programs, at the edges of a second, a day and the epoch.
#include "common/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace sorvik::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct CTimestampRow {
    const char* name;
    system_clock::time_point time;
    const char* text;
};

system_clock::time_point At(year_month_day day, system_clock::duration sinceMidnight) {
    return sys_days(day) + sinceMidnight;
}

TEST(Rfc3339, WritesUtcWithMilliseconds) {
    const CTimestampRow rows[] = {
        {"epoch", system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {"one millisecond", system_clock::time_point{1ms}, "1970-01-01T00:00:00.001Z"},
        {"a microsecond short of the next millisecond", system_clock::time_point{1999us},
         "1970-01-01T00:00:00.001Z"},
        {"the last millisecond of a second", system_clock::time_point{999ms},
         "1970-01-01T00:00:00.999Z"},
        {"an afternoon", At(2026y / 12 / 24, 14h + 5min + 9s + 123ms), "2026-12-24T14:05:09.123Z"},
        {"the end of a leap day", At(2024y / 2 / 29, 23h + 59min + 59s + 999ms),
         "2024-02-29T23:59:59.999Z"},
        {"half a second before the epoch", system_clock::time_point{-500ms},
         "1969-12-31T23:59:59.500Z"},
    };
    for (const CTimestampRow& row : rows)
        EXPECT_EQ(common::Rfc3339(row.time), row.text) << row.name;
}

TEST(Rfc3339, NowIsTheClockAsItReadsThen) {
    const auto before = floor<seconds>(system_clock::now());
    const std::string now = common::Rfc3339Now();
    const auto after = floor<seconds>(system_clock::now());
    // The text's second is that of the reading just before it or of the one just after.
    const std::string second = now.substr(0, 19);
    EXPECT_TRUE(second == common::Rfc3339(before).substr(0, 19) ||
                second == common::Rfc3339(after).substr(0, 19))
        << now;
    EXPECT_EQ(now.size(), std::string("2026-12-24T14:05:09.123Z").size()) << now;
}

}  // namespace
}  // namespace sorvik::test
