// One line per event on stderr: time, level, the controller (or "-"), what happened and the
// result code's name when there is one. Lines from several threads never interleave, and each
// is one printable line of bounded length whatever bytes it was given: topics and payloads come
// from anyone who may publish on the broker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/rfc3339.h"

namespace sorvik::gateway {

enum class ELevel { kInfo, kWarn, kError };

inline constexpr std::size_t kMostLoggedBytes = 512;  // of one part of a line

void LogLine(ELevel level, const std::string& controller, const std::string& what,
             const std::string& codeName = {});

// text as it may stand in a log: control characters, backslashes and bytes that are not UTF-8
// as \xNN, cut after about most bytes with the length it had.
std::string Printable(std::string_view text, std::size_t most = kMostLoggedBytes);

using common::Rfc3339Now;

// Runs body; what it throws becomes an error line saying what failed. For code that a C library
// or another library's thread calls, where nothing may escape.
template <class Body>
void Guarded(std::string_view doing, Body&& body) noexcept;
void LogFailure(std::string_view doing, const char* why) noexcept;

// Warnings that outside input causes, one key (a topic) at a time: the first is written, then at
// most one a period, with the count of those held back meanwhile. Past mostKeys keys, the new
// ones share one key, so a flood of topics is held back too.
class CWarningLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    explicit CWarningLimiter(Clock::duration period = std::chrono::seconds(10),
                             std::size_t mostKeys = 256);

    // The count held back since the last line when one is due now; none while held back.
    std::optional<std::uint64_t> Admit(const std::string& key, Clock::time_point now);
    // A warning line when Admit lets it through.
    void Warn(const std::string& key, const std::string& controller, const std::string& what,
              const std::string& codeName = {});

  private:
    struct CWarningTally {
        Clock::time_point last;
        std::uint64_t held = 0;
    };
    CWarningTally& EntryFor(const std::string& key, Clock::time_point now);

    Clock::duration m_period;
    std::size_t m_mostKeys;
    std::mutex m_mutex;
    std::map<std::string, CWarningTally> m_entries;
};

template <class Body>
void Guarded(std::string_view doing, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        LogFailure(doing, e.what());
    } catch (...) {
        LogFailure(doing, "an unknown exception");
    }
}

}  // namespace sorvik::gateway
