// Feeds arbitrary bytes to the channel as an HTTP answer: header lines one at a time through
// the header callback's test, then the body in pieces through the body callback's buffer,
// read by the channel's own read loop. The answer is what the loop's rules make of the body,
// and every byte reaches the reads once, in order.
//
// Input: two bytes of buffer size (in units, as ReadFileBuffer), one byte that seeds the
// pieces' sizes, then header lines each ending in "\n" until the blank line that ends a final
// block; the rest is the body.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "messaging/channel_read.h"
#include "platform/posix/http_answer.h"

using namespace sorvik::core;

namespace {

constexpr size_t kSettings = 3;
constexpr ULONG kMaxUnits = 4096;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// The status libcurl reads from a block's first line, "HTTP/1.0 200 OK".
long StatusOf(std::string_view line) {
    const size_t space = line.find(' ');
    long status = 0;
    for (size_t i = space + 1; space != std::string_view::npos && i < line.size() && i < space + 4;
         ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

// The body that follows the headers, or false when they never end.
bool SplitHeaders(std::string_view input, std::string_view& body) {
    bool blockStarts = true;
    long status = 0;
    while (!input.empty()) {
        const size_t end = input.find('\n');
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = input.substr(0, end + 1);
        input.remove_prefix(end + 1);
        if (blockStarts)
            status = StatusOf(line);
        if (sorvik::http::EndsFinalHeaders(line, status)) {
            body = input;
            return true;
        }
        blockStarts = line == "\r\n" || line == "\n";
    }
    return false;
}

// Body pieces as libcurl hands them over, of sizes from a small generator, some before a read
// asks and the rest while it waits.
class CTransfer {
  public:
    CTransfer(std::string_view body, uint8_t seed) : m_body(body), m_state(seed | 1u) {}

    bool Read(OLECHAR* into, DWORD size, DWORD& got) {
        if (Next() % 4 == 0)
            Deliver();
        m_buffer.BeginRead(reinterpret_cast<char*>(into), size);
        while (!m_buffer.Full() && !m_body.empty())
            Deliver();
        got = static_cast<DWORD>(m_buffer.EndRead());
        Check(got <= size);
        m_seen.append(reinterpret_cast<const char*>(into), got);
        return true;
    }

    const std::string& Seen() const { return m_seen; }

  private:
    uint32_t Next() {
        m_state = m_state * 1103515245u + 12345u;
        return m_state >> 16;
    }

    void Deliver() {
        const size_t piece = std::min<size_t>(m_body.size(), 1 + Next() % 300);
        Check(m_buffer.Take(m_body.data(), piece));
        m_body.remove_prefix(piece);
    }

    std::string_view m_body;
    uint32_t m_state;
    sorvik::http::CBodyBuffer m_buffer;
    std::string m_seen;
};

// The loop's rules worked out on the whole body: chunks of ask bytes, each up to its first zero
// unit, until a chunk comes short.
OleString Expected(std::string_view body, size_t ask) {
    OleString answer;
    for (size_t start = 0; ask > 0; start += ask) {
        const std::string_view chunk = body.substr(std::min(start, body.size()), ask);
        for (size_t i = 0; i + 1 < chunk.size(); i += 2) {
            const auto unit = static_cast<OLECHAR>(static_cast<uint8_t>(chunk[i]) |
                                                   static_cast<uint8_t>(chunk[i + 1]) << 8);
            if (unit == 0)
                break;
            answer.push_back(unit);
        }
        if (chunk.size() < ask || chunk.empty())
            break;
    }
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSettings)
        return 0;
    const ULONG units = 1 + (data[0] | data[1] << 8) % kMaxUnits;
    const std::string_view input(reinterpret_cast<const char*>(data) + kSettings, size - kSettings);
    std::string_view body;
    if (!SplitHeaders(input, body))
        return 0;
    CTransfer transfer(body, data[2]);
    const std::unique_ptr<OLECHAR[]> buffer(new OLECHAR[units]);
    OleString answer;
    Check(ReadAnswerText(
        buffer.get(), units,
        [&transfer](OLECHAR* into, DWORD ask, DWORD& got) { return transfer.Read(into, ask, got); },
        answer));
    const size_t ask = 2 * (units - 1);
    Check(answer == Expected(body, ask));
    Check(ask == 0 ? transfer.Seen().empty() : transfer.Seen() == body);
    return 0;
}
