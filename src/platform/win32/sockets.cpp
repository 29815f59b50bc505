// Windows Sockets and the ANSI code page for the host name and the discovery.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/sockets.h"

#include <cstring>

bool SocketsStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void SocketsCleanup() {
    WSACleanup();
}

bool LocalHostName(char* buffer, int size) {
    // A name counts only if its terminator lies within the size bytes, so on true the buffer reads
    // as a C string.
    return size > 0 && gethostname(buffer, size) == 0 && memchr(buffer, '\0', size) != nullptr;
}

int AnsiToOle(const char* text, int length, OLECHAR* output, int capacity) {
    if (length == 0)
        return 0;
    // Bytes that are invalid in the code page fail the whole call with 0, whereas OleToAnsi puts
    // "?" for what it cannot map.
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, length, output, capacity);
}

int OleToAnsi(const OLECHAR* text, int length, char* output, int capacity) {
    if (length == 0)
        return 0;
    return WideCharToMultiByte(CP_ACP, 0, text, length, output, capacity, "?", nullptr);
}
