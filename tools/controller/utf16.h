// Text on the controller's wire is UTF-16LE without BOM; everything inside the simulator is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace controller {

// An odd trailing byte is dropped; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);

// Invalid UTF-8 sequences become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text);

}  // namespace controller
