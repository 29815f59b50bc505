// The per-server connection limit of the POSIX HTTP client.
#pragma once

#include <string>

#include "platform/http.h"

namespace sorvik::http {

// Takes one of the server's connections, waiting while all are taken.
void AcquireConnection(const std::string& server);
void ReleaseConnection(const std::string& server);

}  // namespace sorvik::http
