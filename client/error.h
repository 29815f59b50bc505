// The one way a failing call becomes an error code, and an Error when it is thrown.
#pragma once

#include <sorvik/client.h>
#include <sorvik/com.h>

#include <string>

namespace sorvik::detail {

// The result code when there is one, else a failing HRESULT; none when both succeeded.
std::error_code CallCode(LONG result, HRESULT hr);
std::error_code ResultCode(LONG result);
// None for a succeeding HRESULT (S_FALSE included).
std::error_code HresultCode(HRESULT hr);
// Throws Error(code, what) for a failure.
void Check(std::error_code code, const std::string& what);

}  // namespace sorvik::detail
