// Exit statuses and the one way the CLI tells a person what went wrong: the code's name, what it
// means (EfpErrorText) and what to check, on stderr.
#pragma once

#include <sorvik/client.h>
#include <sorvik/com.h>

#include <string>
#include <string_view>

namespace sorvik::cli {

// sysexits.h: a usage error, the module cannot be found or loaded, the store does not parse.
constexpr int kExitUsage = 64;
constexpr int kExitNoModule = 69;
constexpr int kExitBadStore = 78;

// Where a request went, for the hint of a failed exchange.
struct CRequestEndpoint {
    std::string host;
    unsigned port = 0;
};

// "sorvik: OP failed: NAME (N): what it means — what to check"; returns N, the exit status.
// A hint given replaces the code's own (what to check).
int ReportFailure(std::string_view operation, LONG code, const CRequestEndpoint& endpoint = {},
                  std::string_view hint = {});
// A method that answered with a failing HRESULT and no result code of its own.
int ReportHresult(std::string_view operation, HRESULT hr);
// A call that failed with a result code (as ReportFailure) or with an HRESULT of the COM layer
// (as ReportHresult); returns the exit status.
int ReportCallFailure(std::string_view operation, const Error& e,
                      const CRequestEndpoint& endpoint = {}, std::string_view hint = {});
// The result code of a failed call, EFP_INTERNAL_ERROR for one of the COM layer.
LONG ResultOf(const Error& e);
// "0x80004005".
std::string HresultText(HRESULT hr);
// "sorvik: MESSAGE"; returns status.
int ReportError(int status, std::string_view message);

}  // namespace sorvik::cli
