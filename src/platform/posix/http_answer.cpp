/*
 * Finds the end of a response's headers and passes body bytes to reads, keeping any surplus.
 */
#include "platform/posix/http_answer.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace sorvik::http {

bool EndsFinalHeaders(std::string_view line, long status) {
    const bool blank = line == "\r\n" || line == "\n";
    return blank && (status < 100 || status >= 200);
}

bool CBodyBuffer::Take(const char* data, size_t size) {
    // Without a read m_left is 0, so all bytes go to m_early.
    const size_t now = std::min(size, m_left);
    if (now > 0) {
        std::memcpy(m_target, data, now);
        m_target += now;
        m_left -= now;
    }
    try {
        m_early.append(data + now, size - now);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void CBodyBuffer::BeginRead(char* out, size_t size) {
    // With 10 bytes kept and 4 asked, first is 4, m_left 0, and 6 stay kept.
    const size_t first = std::min(size, m_early.size());
    std::memcpy(out, m_early.data(), first);
    m_early.erase(0, first);
    m_target = out + first;
    m_asked = size;
    m_left = size - first;
}

size_t CBodyBuffer::EndRead() {
    // A body that ends early leaves m_left above 0: 100 asked, 30 missing, 70 got.
    const size_t got = m_asked - m_left;
    m_target = nullptr;
    m_asked = 0;
    m_left = 0;
    return got;
}

}  // namespace sorvik::http
