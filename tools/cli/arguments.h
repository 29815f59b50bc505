// What the CLI reads out of its own words: the numbers of the settings and ATTR=VALUE.
#pragma once

#include <sorvik/client.h>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace sorvik::cli {

// A decimal number, or a hexadecimal one after "0x", that fits 32 bits, and nothing after it.
bool ParseNumber(std::string_view text, DWORD& number);

// ATTR=VALUE splits at the first "="; a bare ATTR has the empty value.
Attributes SplitAttributes(const std::vector<std::string>& items);

}  // namespace sorvik::cli
