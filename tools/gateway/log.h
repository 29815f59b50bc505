// One line per event on stderr: time, level, the controller (or "-"), what happened and the
// result code's name when there is one. Lines from several threads never interleave.
#pragma once

#include <string>

namespace sorvik::gateway {

enum class ELevel { kInfo, kWarn, kError };

void LogLine(ELevel level, const std::string& controller, const std::string& what,
             const std::string& codeName = {});

// RFC 3339 in UTC with milliseconds: 2026-12-24T14:05:09.123Z.
std::string Rfc3339Now();

}  // namespace sorvik::gateway
