// libmicrohttpd is C: nothing may be thrown into it. A callback whose body throws says so on
// stderr and answers what `failed` gives instead.
#pragma once

#include <cstdio>
#include <exception>

namespace controller {

inline void LogCallbackFailure(const char* where, const char* what) noexcept {
    std::fprintf(stderr, "sorvik-controller: %s failed: %s\n", where, what);
}

template <class Body, class Failed>
auto Guarded(const char* where, Body&& body, Failed&& failed) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        LogCallbackFailure(where, e.what());
    } catch (...) {
        LogCallbackFailure(where, "an exception of no known type");
    }
    return failed();
}

}  // namespace controller
