#include "addresses.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace controller {

uint16_t CEndpoint::Port() const {
    const in_port_t port = address.ss_family == AF_INET6
                               ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                               : reinterpret_cast<const sockaddr_in&>(address).sin_port;
    return ntohs(port);
}

void CEndpoint::SetPort(uint16_t port) {
    in_port_t& field = address.ss_family == AF_INET6
                           ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                           : reinterpret_cast<sockaddr_in&>(address).sin_port;
    field = htons(port);
}

std::optional<CEndpoint> Resolve(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    CEndpoint endpoint;
    std::memcpy(&endpoint.address, found->ai_addr, found->ai_addrlen);
    endpoint.size = found->ai_addrlen;
    freeaddrinfo(found);
    return endpoint;
}

bool IsLoopback(const sockaddr* address) {
    if (address == nullptr) {
        return false;
    }
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return address->sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
}

namespace {

// The machine's namespace is PID 1's; where PID 1 hides its links (a VM's init may), the kernel's
// own threads (kthreadd, PID 2) sit in it too.
std::filesystem::path MachineNetworkNamespace() {
    for (const char* link : {"/proc/1/ns/net", "/proc/2/ns/net"}) {
        std::error_code failed;
        auto target = std::filesystem::read_symlink(link, failed);
        if (!failed) {
            return target;
        }
    }
    return {};
}

}  // namespace

bool InPrivateNetworkNamespace() {
    std::error_code failed;
    const auto own = std::filesystem::read_symlink("/proc/self/ns/net", failed);
    const auto machine = MachineNetworkNamespace();
    return !failed && !machine.empty() && own != machine;
}

std::string Numeric(const sockaddr* address, socklen_t size) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    // The numeric flags avoid a name lookup.
    if (getnameinfo(address, size, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    std::string text = host;
    if (address->sa_family == AF_INET6) {
        // Brackets keep the colons of an IPv6 address apart from the one before the port.
        text.insert(text.begin(), '[');
        text.push_back(']');
    }
    text.append(":").append(port);
    return text;
}

}  // namespace controller
