/*
 * Small IPv4 helpers around sockaddr_in and socket ownership. AnyAddress builds the address in
 * network byte order, and both BindAny and Ipv4Address start from it.
 */
#include "platform/sockets_common.h"

namespace sorvik::sockets {
namespace {

sockaddr_in AnyAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

bool Ipv4Address(const char* text, uint16_t port, sockaddr_in& address) {
    address = AnyAddress(port);
    // inet_pton fills only the address, so family and port stay as AnyAddress set them.
    return ::inet_pton(AF_INET, text, &address.sin_addr) == 1;
}

bool BindAny(SocketHandle socket, uint16_t port) {
    const sockaddr_in address = AnyAddress(port);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool NamePeer(const sockaddr_in& peer, char* text, int size) {
    return peer.sin_family == AF_INET &&
           ::inet_ntop(AF_INET, &peer.sin_addr, text, static_cast<size_t>(size)) != nullptr;
}

SocketHandle KeepIf(SocketHandle socket, bool ready) {
    if (ready)
        return socket;
    // The caller gets kInvalidSocket and has nothing left to close.
    CloseSocket(socket);
    return kInvalidSocket;
}

}  // namespace sorvik::sockets
