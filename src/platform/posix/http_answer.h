// What the callbacks of one transfer hand to its owner: the end of the response headers, and
// the body as it arrives, straight into the read under way or kept until a read asks for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvik::http {

// Nothing may be thrown through libcurl: a callback whose body throws answers `failed`, which
// fails the transfer.
template <class Result, class Body>
Result Guarded(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

// A header line as libcurl hands it over, with the status of the block it belongs to: true for
// the blank line that ends a final block (an interim 1xx block is followed by the real one).
bool EndsFinalHeaders(std::string_view line, long status);

// The body bytes of one exchange on their way to the owner's reads. Not locked: the owner and
// the callbacks use it under the exchange's lock.
class CBodyBuffer {
  public:
    // Bytes as they arrive; false when those the read has no room for cannot be kept.
    bool Take(const char* data, size_t size);
    // A read of up to size bytes into out starts; the bytes kept so far go there first.
    void BeginRead(char* out, size_t size);
    // The read under way has all it asked for, or none is under way.
    bool Full() const { return m_left == 0; }
    // The read ends: the bytes it got.
    size_t EndRead();
    // A new exchange: nothing is kept from the last one.
    void Clear() { m_early.clear(); }

  private:
    char* m_target = nullptr;
    size_t m_asked = 0;
    size_t m_left = 0;
    std::string m_early;  // bytes that came before a read asked for them
};

}  // namespace sorvik::http
