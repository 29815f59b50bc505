#include "raw_http.h"

#include "platform/posix/utf8.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sorvik::test {
namespace {

class CRawSocket {
  public:
    CRawSocket() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~CRawSocket() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CRawSocket(const CRawSocket&) = delete;
    CRawSocket& operator=(const CRawSocket&) = delete;
    int Fd() const { return m_fd; }

  private:
    int m_fd;
};

bool Connect(int fd, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void SplitReply(std::string&& data, CHttpReply& reply) {
    const size_t end = data.find("\r\n\r\n");
    reply.headers = data.substr(0, end);
    if (end != std::string::npos) {
        reply.body = data.substr(end + 4);
    }
    if (reply.headers.rfind("HTTP/", 0) == 0 && reply.headers.size() > 12) {
        reply.status = std::atoi(reply.headers.c_str() + 9);
    }
    reply.text = FromUtf16Le(reply.body);
}

}  // namespace

std::string ToUtf16Le(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many continuation bytes follow, and the mask keeps its payload
        // bits. For E2 82 AC extra is 2 and the mask 0x0F, which gives 2, then 0x82, then 0x20AC.
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += 1 + extra;
        auto put = [&out](char32_t unit) {
            out += static_cast<char>(unit & 0xFF);
            out += static_cast<char>((unit >> 8) & 0xFF);
        };
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00 and is written as 3D
            // D8 00 DE.
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

std::string FromUtf16Le(std::string_view bytes) {
    std::string out;
    // An odd last byte is dropped, since it makes no full unit.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c =
            static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = static_cast<unsigned char>(bytes[i + 2]) |
                                 (static_cast<unsigned char>(bytes[i + 3]) << 8);
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        // Lone surrogates go through as they came rather than as U+FFFD (utf8::NextUtf16 would
        // replace them), so a test sees what the server really sent.
        utf8::Append(out, c);
    }
    return out;
}

CHttpReply SendRaw(uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
    CHttpReply reply;
    CRawSocket s;
    if (s.Fd() < 0 || !Connect(s.Fd(), port)) {
        return reply;
    }
    reply.connected = true;
    if (send(s.Fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        reply.reset = true;
        return reply;
    }
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{s.Fd(), POLLIN, 0};
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            reply.timedOut = true;
            break;
        }
        char buffer[16384];
        const ssize_t n = recv(s.Fd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
            continue;
        }
        reply.reset = n < 0 && errno == ECONNRESET;
        reply.complete = n == 0;
        break;
    }
    SplitReply(std::move(data), reply);
    return reply;
}

std::string PostRequest(std::string_view target, std::string_view body) {
    std::string request = "POST " + std::string(target) + " HTTP/1.0\r\n";
    request += "Content-Type:" + std::string(target) + "\r\n";
    // Counts bytes of the encoded body: "<a/>" sent through PostMessage gives 8.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    return request;
}

CHttpReply PostMessage(uint16_t port, std::string_view xml, std::string_view target,
                       std::chrono::milliseconds timeout) {
    return SendRaw(port, PostRequest(target, ToUtf16Le(xml)), timeout);
}

CHttpReply PostControl(uint16_t port, std::string_view json) {
    CHttpReply reply = SendRaw(port, PostRequest("/control", json));
    reply.text = reply.body;
    return reply;
}

}  // namespace sorvik::test
