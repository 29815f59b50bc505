// A tiny HTTP/1.0 client over a plain socket, for talking to sorvik-controller byte by byte:
// send exactly the request we mean, read until the server closes, tell a reset from a close.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvik::test {

struct CHttpReply {
    bool connected = false;  // the TCP connection was made
    bool complete = false;   // the server closed after a whole response
    bool reset = false;      // the connection was reset
    bool timedOut = false;   // nothing more came within the bound
    int status = 0;          // 0 when no status line arrived
    std::string headers;     // status line and headers as received
    std::string body;        // raw body bytes
    std::string text;        // body decoded from UTF-16LE
};

std::string ToUtf16Le(std::string_view utf8);
std::string FromUtf16Le(std::string_view bytes);

// Sends `request` as it is to 127.0.0.1:`port` and reads the reply until close or `timeout`.
CHttpReply SendRaw(uint16_t port, std::string_view request,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// POSTs `xml` (UTF-8) as a UTF-16LE body, the way the component's channel does.
CHttpReply PostMessage(uint16_t port, std::string_view xml,
                       std::string_view target = "/goform/Request?",
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// POSTs `json` (UTF-8) to the control page.
CHttpReply PostControl(uint16_t port, std::string_view json);

// The raw bytes of a POST of `body` to `target`, as the component sends it.
std::string PostRequest(std::string_view target, std::string_view body);

}  // namespace sorvik::test
