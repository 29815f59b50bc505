// An answer that leaves a few bytes at a time, a pause apart: every read of the client gets
// something soon, yet the whole answer takes long. Between pieces the connection is held, so
// no thread waits on the pause.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <string>

#include "holds.h"

namespace controller {

MHD_Result QueueTrickle(MHD_Connection* connection, const std::string& body,
                        std::chrono::milliseconds pause, CHoldRegistry& holds);

}  // namespace controller
