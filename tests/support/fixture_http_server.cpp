/*
 * Serves scripted HTTP replies on a loopback port chosen by the system. An acceptor thread pairs
 * each accepted connection with the next scripted reply, or the default once the script is empty,
 * and starts a worker thread that reads the request, records it and plays the reply. m_lock guards
 * the script, the records, the connection count and the two flags. Timed waits, held connections
 * and waiting tests share m_changed, so each waiter rechecks its own condition when woken.
 */
#include "fixture_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace sorvik::test {
namespace {

constexpr Milliseconds kReadLimit{10000};
constexpr Milliseconds kResetPause{300};
// Milliseconds per poll, and so roughly the longest an idle loop takes to notice the stop flag or
// its deadline.
constexpr int kPollStep = 50;

// The port in address stays 0, so bind picks a free one and getsockname reads it back.
int ListenOnLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("fixture server cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The Content-Length of a request head, 0 when there is none.
size_t ContentLength(std::string head) {
    // Header names are case-insensitive, so the search runs on a lower-case copy. The leading line
    // break ties the match to the start of a line; 17 is the length of the searched text, and
    // stoul skips the space after it.
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const size_t at = head.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
}

// The request's head and body as sent, read within the limit.
std::string ReadRequest(int fd) {
    // Returns whatever has arrived when the client closes or time runs out, so the result may be
    // incomplete or empty.
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    size_t wanted = std::string::npos;
    while (bytes.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, kPollStep) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(n));
        const size_t end = bytes.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
            // A blank line found at 116 with a Content-Length of 42 makes wanted 116 + 4 + 42 =
            // 162. Until the head is complete, wanted is npos and the loop keeps reading.
            wanted = end + 4 + ContentLength(bytes.substr(0, end + 2));
        }
    }
    return bytes;
}

void SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes. MSG_NOSIGNAL turns a client that has gone into an
        // error return, where SIGPIPE would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// No Content-Length is sent, so the client learns the body's end from the close; a held connection
// leaves the body open-ended.
std::string HttpResponse(std::string_view status, std::string_view body) {
    std::string response = "HTTP/1.0 ";
    response.append(status);
    response += "\r\nContent-Type: text/xml\r\n\r\n";
    response.append(body);
    return response;
}

std::string Utf16Le(std::u16string_view text) {
    std::string bytes;
    for (char16_t u : text) {
        // Low byte first: u'A' (0x0041) becomes 41 00. Surrogate pairs pass through unit by unit.
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

CFixtureReply Answer(std::string_view body, std::string_view status) {
    return CFixtureReply{HttpResponse(status, body)};
}

CFixtureHttpServer::CFixtureHttpServer(CFixtureReply defaultReply)
    : m_default(std::move(defaultReply)) {
    m_listener = ListenOnLoopback(m_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

CFixtureHttpServer::~CFixtureHttpServer() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The acceptor goes first because it alone adds to m_workers. A worker still in ReadRequest
    // does not see the flag and ends by its own read limit.
    m_acceptor.join();
    for (std::thread& worker : m_workers)
        worker.join();
    ::close(m_listener);
}

void CFixtureHttpServer::Push(CFixtureReply reply) {
    std::lock_guard guard(m_lock);
    m_script.push_back(std::move(reply));
}

std::vector<std::string> CFixtureHttpServer::Requests() const {
    std::lock_guard guard(m_lock);
    return m_requests;
}

size_t CFixtureHttpServer::Connections() const {
    std::lock_guard guard(m_lock);
    return m_connections;
}

bool CFixtureHttpServer::WaitForRequests(size_t count, Milliseconds limit) const {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, limit, [&] { return m_requests.size() >= count; });
}

void CFixtureHttpServer::ReleaseHeld() {
    {
        std::lock_guard guard(m_lock);
        // Stays set, so kHold replies served later are not held either.
        m_released = true;
    }
    m_changed.notify_all();
}

void CFixtureHttpServer::AcceptLoop() {
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_stopping)
                return;
        }
        pollfd ready{m_listener, POLLIN, 0};
        if (::poll(&ready, 1, kPollStep) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard guard(m_lock);
        // Counted at accept, before the request is read, so Connections() can run ahead of
        // Requests().
        ++m_connections;
        CFixtureReply reply = m_default;
        if (!m_script.empty()) {
            reply = std::move(m_script.front());
            m_script.pop_front();
        }
        m_workers.emplace_back([this, fd, reply = std::move(reply)] { Serve(fd, reply); });
    }
}

// Sleeps for the time, or less when the server stops.
bool CFixtureHttpServer::Wait(Milliseconds time) {
    std::unique_lock guard(m_lock);
    // Other notifications do not shorten the wait, because the predicate looks at m_stopping
    // alone.
    return !m_changed.wait_for(guard, time, [&] { return m_stopping; });
}

// The head at once, so that the client is past the send before the trickle starts.
void CFixtureHttpServer::Trickle(int fd, const std::string& bytes, Milliseconds pace) {
    const size_t end = bytes.find("\r\n\r\n");
    // Without a blank line there is no head, and all the bytes are trickled.
    const size_t head = end == std::string::npos ? 0 : end + 4;
    SendAll(fd, bytes.substr(0, head));
    for (size_t i = head; i < bytes.size() && Wait(pace); ++i) {
        if (::send(fd, bytes.data() + i, 1, MSG_NOSIGNAL) != 1)
            return;
    }
}

void CFixtureHttpServer::Serve(int fd, CFixtureReply reply) {
    std::string request = ReadRequest(fd);
    {
        std::lock_guard guard(m_lock);
        // Recorded before the delay and the reply, so WaitForRequests can return while the client
        // is still waiting for its answer.
        m_requests.push_back(std::move(request));
    }
    m_changed.notify_all();
    Wait(reply.delay);
    if (reply.pace.count() > 0)
        Trickle(fd, reply.bytes, reply.pace);
    else
        SendAll(fd, reply.bytes);
    if (reply.ending == CFixtureReply::EEnding::kReset) {
        Wait(kResetPause);
        // Lingering for zero seconds makes close send a reset instead of an orderly end. The pause
        // comes first because a reset can discard bytes the client has not yet read.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (reply.ending == CFixtureReply::EEnding::kHold) {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_released || m_stopping; });
    }
    ::close(fd);
}

uint16_t ClosedPort() {
    uint16_t port = 0;
    ::close(ListenOnLoopback(port));
    return port;
}

}  // namespace sorvik::test
