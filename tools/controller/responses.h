// The whole-answer replies of the web server: a message, a page, or a body cut by a reset.
#pragma once

#include <microhttpd.h>

#include <string>

namespace controller {

// Sends a response made by the caller as an HTTP/1.0 server does, and lets go of it.
MHD_Result QueueMade(MHD_Connection* connection, unsigned status, MHD_Response* response,
                     const char* contentType);
MHD_Result Queue(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* contentType);
MHD_Result QueueNotFound(MHD_Connection* connection);
// HTTP 500 with an HTML page, as a web server whose form handler failed sends it.
MHD_Result QueueServerError(MHD_Connection* connection);
// A 200 whose body is no message at all.
MHD_Result QueueGarbage(MHD_Connection* connection);
// Sends the headers and the first half of `body`, then resets the connection.
MHD_Result QueueCut(MHD_Connection* connection, const std::string& body);

}  // namespace controller
