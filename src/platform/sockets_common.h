// What both socket backends do alike over IPv4: the address of a bind or a send, naming a peer,
// and letting go of a socket whose set-up failed. The calls that differ stay in each backend.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/sockets.h"

namespace sorvik::sockets {

// The dotted-decimal address at port; false when the text does not read as one.
bool Ipv4Address(const char* text, uint16_t port, sockaddr_in& address);
// Binds to any local address at port.
bool BindAny(SocketHandle socket, uint16_t port);
// The peer of an accepted connection as dotted-decimal text into size bytes; false when it is
// no IPv4 peer or the text does not fit.
bool NamePeer(const sockaddr_in& peer, char* text, int size);
// The socket when every step succeeded; otherwise it is closed.
SocketHandle KeepIf(SocketHandle socket, bool ready);

}  // namespace sorvik::sockets
