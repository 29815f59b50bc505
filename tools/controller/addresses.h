// Socket addresses of the web server: resolving --bind, telling loopback from the rest, and the
// numeric ADDR:PORT text that the listening line and the record show.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace controller {

struct CEndpoint {
    sockaddr_storage address{};
    socklen_t size = 0;

    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&address); }
    uint16_t Port() const;
    void SetPort(uint16_t port);
};

// The first address `host` resolves to, for listening on `port`.
std::optional<CEndpoint> Resolve(const std::string& host, uint16_t port);
// 127.0.0.0/8 or ::1.
bool IsLoopback(const sockaddr* address);
// True when this process runs in a network namespace other than the machine's own; false when
// that cannot be told.
bool InPrivateNetworkNamespace();
// "127.0.0.1:80", "[::1]:80"; "?" when it cannot be written.
std::string Numeric(const sockaddr* address, socklen_t size);

}  // namespace controller
