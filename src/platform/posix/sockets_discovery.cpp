// The discovery sockets over BSD sockets.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sockets_common.h"

using sorvik::sockets::BindAny;
using sorvik::sockets::Ipv4Address;
using sorvik::sockets::KeepIf;
using sorvik::sockets::NamePeer;

// Opens, configures and drives the IPv4 sockets for datagrams and for a small TCP listener. A
// listener is waited on with WaitReadable, accepted from, then read with ReceiveBytes, while
// datagram sockets send to a textual address. Failures come back as plain values, with errno left
// for LastCallWouldBlock.
SocketHandle OpenDatagramSocket() {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return socket < 0 ? kInvalidSocket : KeepIf(socket, BindAny(socket, 0));
}

bool SetMulticastTtl(SocketHandle socket, int ttl) {
    return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
}

SocketHandle OpenListener(uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0)
        return kInvalidSocket;
    const int on = 1;
    // SO_REUSEADDR must be set before the bind to affect it; it lets a restarted listener take its
    // port while old connections linger in TIME_WAIT.
    return KeepIf(socket, ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                              BindAny(socket, port) && ::listen(socket, SOMAXCONN) == 0);
}

bool SendDatagram(SocketHandle socket, const char* address, uint16_t port, const void* data,
                  int size) {
    sockaddr_in target;
    if (!Ipv4Address(address, port, target))
        return false;
    const ssize_t sent = ::sendto(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&target), sizeof target);
    return sent == size;
}

bool SetNonBlocking(SocketHandle socket, bool nonBlocking) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0)
        return false;
    // The other status flags are carried over, since F_SETFL replaces the whole set.
    const int wanted = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return ::fcntl(socket, F_SETFL, wanted) == 0;
}

int WaitReadable(SocketHandle socket, int milliseconds) {
    pollfd waiting{socket, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, milliseconds);
    // An error or hang-up also makes poll return a positive count, so 1 does not promise data. A
    // signal that interrupts the wait gives -1.
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

SocketHandle AcceptConnection(SocketHandle listener, char* peerAddress, int size) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (socket < 0)
        return kInvalidSocket;
    return KeepIf(socket, NamePeer(peer, peerAddress, size));
}

int ReceiveBytes(SocketHandle socket, void* buffer, int size) {
    // 0 means the peer closed its side of the stream, or that size was 0.
    const ssize_t received = ::recv(socket, buffer, static_cast<size_t>(size), 0);
    return received < 0 ? -1 : static_cast<int>(received);
}

bool LastCallWouldBlock() {
    // Ask right after the failing call on the same thread, before another call changes errno.
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

void CloseSocket(SocketHandle socket) {
    if (socket != kInvalidSocket)
        ::close(socket);
}
