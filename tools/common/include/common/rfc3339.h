// Timestamps as RFC 3339 in UTC with milliseconds (2026-12-24T14:05:09.123Z): the form of every
// time the programs write, in logs, recordings and payloads.
#pragma once

#include <chrono>
#include <string>

namespace sorvik::common {

std::string Rfc3339(std::chrono::system_clock::time_point time);
std::string Rfc3339Now();

}  // namespace sorvik::common
