// Sockets and the ANSI text that socket calls take: Winsock on Windows, BSD sockets on POSIX
// (where the ANSI code page is UTF-8).
#pragma once

#include "platform/oleaut.h"

// Starts the socket library (Windows Sockets 1.1); each true is paired with SocketsCleanup.
bool SocketsStartup();
void SocketsCleanup();

// The host name into buffer (size bytes, zero-terminated); false when it fails or does not fit
// with its terminator.
bool LocalHostName(char* buffer, int size);

// ANSI text to UTF-16, at most capacity units and no terminator added; the count of units, or 0
// when the text has an invalid sequence or does not fit.
int AnsiToOle(const char* text, int length, OLECHAR* output, int capacity);

// UTF-16 to ANSI, at most capacity bytes and no terminator added; the count of bytes, or 0 when
// it does not fit. A unit without an ANSI form becomes '?'.
int OleToAnsi(const OLECHAR* text, int length, char* output, int capacity);

#include <cstdint>

// The sockets of a multicast discovery: a UDP sender and a TCP listener for the answers, IPv4
// only. Handles are closed with CloseSocket.
#ifdef _WIN32
using SocketHandle = uintptr_t;  // Winsock's SOCKET
#else
using SocketHandle = int;
#endif
inline constexpr SocketHandle kInvalidSocket = static_cast<SocketHandle>(~0);

// A UDP socket bound to any local address and a port the system picks.
SocketHandle OpenDatagramSocket();
bool SetMulticastTtl(SocketHandle socket, int ttl);
// A TCP socket bound to any local address at port and listening with the system's largest
// backlog. On POSIX it carries SO_REUSEADDR, which gives Windows' bind rule: a new listener can
// bind while connections of an old one sit in TIME_WAIT, a second live listener cannot.
SocketHandle OpenListener(uint16_t port);
// One datagram to the dotted-decimal IPv4 address at port; false when the address does not
// read or not every byte went out.
bool SendDatagram(SocketHandle socket, const char* address, uint16_t port, const void* data,
                  int size);
bool SetNonBlocking(SocketHandle socket, bool nonBlocking);
// 1 when a read (or an accept) would not block within the time, 0 on time-out, -1 on failure.
int WaitReadable(SocketHandle socket, int milliseconds);
// The next pending connection and its peer's address as dotted-decimal text (at least 16
// bytes), or kInvalidSocket.
SocketHandle AcceptConnection(SocketHandle listener, char* peerAddress, int size);
// The bytes read (at most size), 0 when the peer has closed, -1 on failure; after -1,
// LastCallWouldBlock tells whether there was only no data yet.
int ReceiveBytes(SocketHandle socket, void* buffer, int size);
bool LastCallWouldBlock();
void CloseSocket(SocketHandle socket);
