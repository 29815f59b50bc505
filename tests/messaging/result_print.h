// A failed expectation names a core result code as its enumerator, not as raw bytes.
#pragma once

#include <ostream>

#include "messaging/result_code.h"

namespace sorvik::core {

inline void PrintTo(EResult code, std::ostream* out) {
    const int number = static_cast<int>(code);
    const char* const name = EfpErrorName(number);
    *out << (name != nullptr ? name : "code") << " (" << number << ")";
}

}  // namespace sorvik::core
