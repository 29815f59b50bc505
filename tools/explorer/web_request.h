// One HTTP request and its answer as the explorer's rules see them, apart from the server that
// carries them, and the bounds that every part of a request is held to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace sorvik::explorer {

// A body is a write of a few attributes; more is refused before it is read.
constexpr std::size_t kBodyLimit = 64 * 1024;
// The cookie that carries the token once the page has loaded.
constexpr const char* kCookieName = "sorvik_explorer";
// A path, feature, host, attribute name or value, or any value of the query.
constexpr std::size_t kFieldLimit = 1024;

struct CWebRequest {
    std::string method;
    std::string target;  // as the request line has it, escapes and all
    std::string host;
    std::string cookie;  // the token from the cookie, if any
    std::string contentType;
    std::uint64_t declaredLength = 0;  // Content-Length; 0 for none or chunked
    std::string body;
};

struct CResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string setCookie;
    bool close = false;  // a refusal: the connection ends after it
};

// The target cut into its path and query, both unescaped. An escaped NUL is dropped from the
// text and noted, as the C strings of the libraries below would cut it there.
struct CRequestTarget {
    std::string path;
    std::map<std::string, std::string> query;  // the last of each name
    bool nulInPath = false;
    bool nulInQuery = false;
};

CRequestTarget ParseTarget(std::string_view target);

bool IsUtf8(std::string_view text);

}  // namespace sorvik::explorer
