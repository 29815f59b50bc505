#include "common/rfc3339.h"

#include <cstdio>
#include <ctime>

namespace sorvik::common {

std::string Rfc3339(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounded down, so that a time before 1970 has its milliseconds counted forward from the
    // second before it, not backward from the one after.
    const auto second = floor<seconds>(time);
    const auto millis = duration_cast<milliseconds>(time - second).count();
    const std::time_t whole = system_clock::to_time_t(second);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
    return text;
}

std::string Rfc3339Now() {
    return Rfc3339(std::chrono::system_clock::now());
}

}  // namespace sorvik::common
