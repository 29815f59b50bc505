// BSTR, VARIANT and SAFEARRAY and their functions: oleaut32 on Windows, the runtime on POSIX.
#pragma once

#include <sorvik/automation.h>

#include <string>
#include <string_view>

// Owned and borrowed UTF-16 text inside the component (wchar_t on Windows, char16_t on POSIX).
using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;
