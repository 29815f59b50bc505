/*
 * Listens for datagrams on a UDP socket and answers a Browse by opening a TCP connection back to
 * the sender. Start opens the socket and launches a single thread, Run, which records each
 * datagram it receives and then calls Answer itself. While an answer is delayed or held open,
 * further datagrams therefore wait in the socket's buffer. The behaviour flags are atomics read by
 * that thread, so they can be switched while it runs, and m_stopping is what ends its loops.
 */
#include "discovery_answerer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "utf16.h"

namespace controller {
namespace {

// "Browse" as six UTF-16LE units and a NUL unit.
constexpr char kDatagram[] = "B\0r\0o\0w\0s\0e\0\0";
// Six letters take 12 bytes; the last two are the \0 written at the end of the literal and the
// terminator the compiler adds.
constexpr size_t kDatagramSize = 14;

std::string Hex(const char* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // Without the cast a byte from 0x80 up could be a negative char and index before the
        // digits. The byte 0x42 gives "42".
        text += digits[static_cast<unsigned char>(data[i]) >> 4];
        text += digits[static_cast<unsigned char>(data[i]) & 15];
    }
    return text;
}

bool ParseV4(const std::string& text, in_addr& address) {
    // inet_pton returns 1 only for valid dotted text; host names are not looked up.
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

CDiscoveryAnswerer::CDiscoveryAnswerer(CDiscoverySettings settings, CDiscoveryBehaviour& behaviour,
                                       CRecorder& recorder)
    : m_settings(std::move(settings)), m_behaviour(behaviour), m_recorder(recorder) {}

// Joins the thread first, since destroying a std::thread that is still joinable ends the program.
CDiscoveryAnswerer::~CDiscoveryAnswerer() {
    Stop();
}

bool CDiscoveryAnswerer::Start(std::string& error) {
    in_addr listen{};
    in_addr interface {};
    if (!ParseV4(m_settings.listen, listen) || !ParseV4(m_settings.interface, interface)) {
        error = "discovery addresses must be dotted IPv4 text";
        return false;
    }
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_settings.port);
    address.sin_addr = listen;
    const bool group = IN_MULTICAST(ntohl(listen.s_addr));
    ip_mreq membership{listen, interface};
    // Stops at the first call that fails, so errno belongs to that call. The socket then stays in
    // m_socket until Stop closes it.
    if (m_socket < 0 || setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (group && setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                             sizeof membership) != 0)) {
        error = std::string("discovery socket: ") + std::strerror(errno);
        return false;
    }
    socklen_t size = sizeof address;
    // Reads back the bound address, because with port 0 the system has picked the port.
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    // Started last, as Run uses m_socket without a lock.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CDiscoveryAnswerer::Stop() {
    // The order matters: flag, join, close. Closing before the join would leave Run polling a
    // descriptor number that may already belong to something else. A second call does nothing
    // more. m_stopping is never reset, so an answerer serves for one run.
    m_stopping = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
}

std::string CDiscoveryAnswerer::Address() const {
    return m_settings.listen + ":" + std::to_string(m_port);
}

void CDiscoveryAnswerer::Run() {
    while (!m_stopping) {
        pollfd waiting{m_socket, POLLIN, 0};
        // The 100 ms limit lets the loop notice m_stopping when no datagram arrives.
        if (poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        char data[512];
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const ssize_t n =
            recvfrom(m_socket, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&peer), &size);
        if (n < 0) {
            continue;
        }
        char host[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        // The length is compared first, so a longer datagram that merely starts with the same
        // bytes is no Browse.
        const bool browse = static_cast<size_t>(n) == kDatagramSize &&
                            std::memcmp(data, kDatagram, kDatagramSize) == 0;
        // Written before any answer and also when silent is on, so the record shows datagrams that
        // got no answer.
        m_recorder.Write(
            CRecordEntry{"discovery",
                         std::string(host) + ":" + std::to_string(ntohs(peer.sin_port)),
                         {},
                         {},
                         {},
                         {},
                         browse ? "Browse" : "",
                         Hex(data, static_cast<size_t>(n))});
        if (browse && !m_behaviour.silent) {
            Answer(peer.sin_addr);
        }
    }
}

void CDiscoveryAnswerer::Answer(in_addr peer) {
    // Each round waits the full delay again: with repeat 3 and a delay of 200 ms the answers start
    // no earlier than about 200, 400 and 600 ms.
    for (int i = 0; i < m_settings.repeat && !m_stopping; ++i) {
        AnswerOnce(peer);
    }
}

void CDiscoveryAnswerer::AnswerOnce(in_addr peer) {
    // Waits in small steps so that a long delay does not hold up a stop.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_behaviour.delayMs.load());
    while (!m_stopping && std::chrono::steady_clock::now() < until) {
        poll(nullptr, 0, 10);
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_settings.answerPort);
    address.sin_addr = peer;
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Mute takes precedence over closeEmpty. With closeEmpty alone neither branch runs, and the
    // connection is closed without a byte sent.
    if (connected && m_settings.mute) {
        HoldMute(fd);
    } else if (connected && !m_behaviour.closeEmpty) {
        std::string payload = Utf8ToUtf16Le(m_settings.announce);
        // Adds the closing NUL unit, so "PLC" becomes 6 + 2 = 8 bytes.
        payload.append(2, '\0');
        // MSG_NOSIGNAL turns a connection already closed by the peer into an error return;
        // otherwise SIGPIPE would by default end the process.
        send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
    }
    if (fd >= 0) {
        close(fd);
    }
}

// Until the browsing side gives up on the connection, or for a bounded time at most.
void CDiscoveryAnswerer::HoldMute(int fd) {
    constexpr int kMostSteps = 600;  // 60 s of 100 ms steps
    for (int step = 0; step < kMostSteps && !m_stopping; ++step) {
        pollfd waiting{fd, POLLIN, 0};
        // Zero means that the step timed out. Data, a hang-up or an error ends the hold, and
        // AnswerOnce then closes the socket.
        if (poll(&waiting, 1, 100) != 0) {
            return;
        }
    }
}

}  // namespace controller
