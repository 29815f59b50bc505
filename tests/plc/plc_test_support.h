// Helpers of the PLC object's tests: automation values, the settings of a test's own store, and
// the peers of a discovery on loopback.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "messaging/safe_array.h"
#include "support/com_values.h"
#include "support/temp_store.h"

using namespace sorvik::core;

namespace plc_test {

inline OleString Ole(std::string_view ascii) {
    return OleString(ascii.begin(), ascii.end());
}

inline std::string Narrow(OleStringView text) {
    std::string ascii;
    for (OLECHAR c : text)
        ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return ascii;
}

using sorvik::test::CVariant;

using sorvik::test::SetTexts;

// The strings of an array of strings, held directly or by reference; empty for anything else.
inline std::vector<OleString> Strings(const VARIANT& value) {
    VARIANT view = value;
    CSafeArrayStringData list;
    if (list.Attach(view) != SAFEARRAY_OK)
        return {};
    std::vector<OleString> strings;
    for (ULONG i = 0; i < list.GetCount(); ++i)
        strings.emplace_back(BstrView(list.GetAt(i)));
    // Handed back untouched: the value stays its owner's.
    VARIANT dropped;
    list.Detach(dropped);
    return strings;
}

using sorvik::test::DwordLine;

// Settings that send requests to port and discovery datagrams to 127.0.0.1.
inline std::string LoopbackSettings(uint16_t port, uint16_t requestPort = 4567,
                                    uint16_t answerPort = 5051, const char* group = "127.0.0.1") {
    const std::string lines[] = {"\"MC_IP_ADDR\"=\"" + std::string(group) + "\"",
                                 DwordLine("MC_REQ_PORT", requestPort),
                                 DwordLine("MC_RES_PORT", answerPort)};
    return sorvik::test::PortSettings(port, {lines[0], lines[1], lines[2]});
}

// One discovery at a time across test processes: each binds an answer port picked a moment
// earlier, and two running side by side could pick the same one.
class CDiscoveryLock {
  public:
    CDiscoveryLock() {
        m_fd = ::open("/tmp/sorvik-plc-discovery-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~CDiscoveryLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CDiscoveryLock(const CDiscoveryLock&) = delete;
    CDiscoveryLock& operator=(const CDiscoveryLock&) = delete;

  private:
    int m_fd = -1;
};

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

inline uint16_t BoundPort(int socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A TCP port that was free a moment ago, for the answer listener.
inline uint16_t FreeTcpPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const uint16_t port = BoundPort(socket);
    ::close(socket);
    return port;
}

// Stands where the controllers would receive the datagram: keeps the first one that arrives
// and hands it on to the datagram ports of simulators, as a group would.
class CDatagramCatcher {
  public:
    CDatagramCatcher() {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(0);
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~CDatagramCatcher() { ::close(m_socket); }
    CDatagramCatcher(const CDatagramCatcher&) = delete;
    CDatagramCatcher& operator=(const CDatagramCatcher&) = delete;

    uint16_t Port() const { return BoundPort(m_socket); }

    // The datagram's bytes, or false when none came within the bound.
    bool Wait(std::string& bytes, std::chrono::milliseconds bound = std::chrono::seconds(15)) {
        pollfd waiting{m_socket, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(bound.count())) != 1)
            return false;
        char data[512];
        const ssize_t size = ::recv(m_socket, data, sizeof data, 0);
        if (size < 0)
            return false;
        bytes.assign(data, static_cast<size_t>(size));
        return true;
    }

    void Forward(const std::string& bytes, std::initializer_list<uint16_t> ports) const {
        for (uint16_t port : ports) {
            const sockaddr_in target = Loopback(port);
            ::sendto(m_socket, bytes.data(), bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&target), sizeof target);
        }
    }

  private:
    int m_socket = -1;
};

// One answer connection of an in-test controller: what it sends, how long it keeps quiet
// before that, and whether it closes without a word.
struct CPeerAnswer {
    std::string bytes;
    std::chrono::milliseconds silence{0};
};

inline std::string Utf16(std::string_view ascii, bool nul = true) {
    std::string bytes;
    for (char c : ascii)
        bytes.append({c, '\0'});
    if (nul)
        bytes.append(2, '\0');
    return bytes;
}

// Connects to the answer port once per answer, one after the other, the way controllers answer
// the datagram; bounded retries while the listener is not up yet.
inline bool Deliver(uint16_t answerPort, const CPeerAnswer& answer) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = Loopback(answerPort);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
            std::this_thread::sleep_for(answer.silence);
            if (!answer.bytes.empty())
                ::send(socket, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
            // Lingers a little so that the bytes are read before the close is seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::close(socket);
            return true;
        }
        ::close(socket);
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace plc_test
