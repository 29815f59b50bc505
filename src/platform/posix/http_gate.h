// The per-server connection limit of the POSIX HTTP client.
#pragma once

#include <chrono>
#include <string>

#include "platform/http.h"

namespace sorvik::http {

// Takes one of the server's connections, waiting while all are taken; false when none came
// free by the deadline of the call that waits.
bool AcquireConnection(const std::string& server, std::chrono::steady_clock::time_point deadline);
void ReleaseConnection(const std::string& server);

}  // namespace sorvik::http
