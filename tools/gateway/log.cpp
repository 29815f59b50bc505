#include "log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace sorvik::gateway {

std::string Rfc3339Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms.count()));
    return text;
}

void LogLine(ELevel level, const std::string& controller, const std::string& what,
             const std::string& codeName) {
    static std::mutex mutex;
    static const char* const names[] = {"info", "warn", "error"};
    const std::string line = Rfc3339Now() + " " + names[static_cast<int>(level)] + " " +
                             (controller.empty() ? "-" : controller) + " " + what +
                             (codeName.empty() ? "" : " " + codeName) + "\n";
    const std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stderr);
}

}  // namespace sorvik::gateway
