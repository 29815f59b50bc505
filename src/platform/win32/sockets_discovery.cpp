// The discovery sockets over Winsock.
#include "platform/sockets_common.h"

using sorvik::sockets::BindAny;
using sorvik::sockets::Ipv4Address;
using sorvik::sockets::KeepIf;
using sorvik::sockets::NamePeer;

// Handles pass between the shared type and Winsock without conversion, so width and invalid value
// must agree.
static_assert(sizeof(SocketHandle) == sizeof(SOCKET) && kInvalidSocket == INVALID_SOCKET);

SocketHandle OpenDatagramSocket() {
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    return socket == INVALID_SOCKET ? kInvalidSocket : KeepIf(socket, BindAny(socket, 0));
}

bool SetMulticastTtl(SocketHandle socket, int ttl) {
    return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
                        sizeof ttl) == 0;
}

// Windows' bind rule already refuses a second live listener and admits one over TIME_WAIT.
SocketHandle OpenListener(uint16_t port) {
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET)
        return kInvalidSocket;
    // Listening is tried only once the bind has succeeded, and KeepIf gets the outcome of both.
    return KeepIf(socket, BindAny(socket, port) && ::listen(socket, SOMAXCONN) == 0);
}

bool SendDatagram(SocketHandle socket, const char* address, uint16_t port, const void* data,
                  int size) {
    sockaddr_in target;
    if (!Ipv4Address(address, port, target))
        return false;
    const int sent = ::sendto(socket, static_cast<const char*>(data), size, 0,
                              reinterpret_cast<const sockaddr*>(&target), sizeof target);
    // A failed send returns -1, which differs from a valid size just as a short count does, so one
    // comparison covers both.
    return sent == size;
}

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    return ::ioctlsocket(socket, FIONBIO, &mode) == 0;
}

int WaitReadable(SocketHandle socket, int milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    // A negative time waits for ever, as poll does.
    const int ready = ::select(0, &readable, nullptr, nullptr, milliseconds < 0 ? nullptr : &limit);
    // 1 means ready, 0 that the time ran out, -1 an error; on a listener, ready means a connection
    // is waiting to be accepted.
    return ready == SOCKET_ERROR ? -1 : ready > 0 ? 1 : 0;
}

SocketHandle AcceptConnection(SocketHandle listener, char* peerAddress, int size) {
    sockaddr_in peer{};
    int length = sizeof peer;
    const SOCKET socket = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (socket == INVALID_SOCKET)
        return kInvalidSocket;
    return KeepIf(socket, NamePeer(peer, peerAddress, size));
}

int ReceiveBytes(SocketHandle socket, void* buffer, int size) {
    const int received = ::recv(socket, static_cast<char*>(buffer), size, 0);
    // 0 means the peer has closed its side; after -1, LastCallWouldBlock tells "nothing yet" from
    // a real failure.
    return received == SOCKET_ERROR ? -1 : received;
}

bool LastCallWouldBlock() {
    // Ask directly after the failed call on the same thread, because a later Winsock call can
    // replace the error code.
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

void CloseSocket(SocketHandle socket) {
    // The invalid handle is accepted, so an owner such as CSocket can close without checking
    // whether opening succeeded.
    if (socket != kInvalidSocket)
        ::closesocket(socket);
}
