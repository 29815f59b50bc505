// BSD sockets need no start-up; the ANSI code page is UTF-8.
#include "platform/sockets.h"

#include <unistd.h>

#include <string>

#include "platform/posix/utf8.h"

bool SocketsStartup() {
    return true;
}

void SocketsCleanup() {}

bool LocalHostName(char* buffer, int size) {
    return size > 0 && ::gethostname(buffer, static_cast<size_t>(size)) == 0 &&
           std::char_traits<char>::find(buffer, static_cast<size_t>(size), '\0') != nullptr;
}

int AnsiToOle(const char* text, int length, OLECHAR* output, int capacity) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const auto total = static_cast<size_t>(length);
    int written = 0;
    for (size_t i = 0; i < total;) {
        char32_t cp = 0;
        const size_t used = sorvik::utf8::Decode(bytes, total, i, cp);
        char16_t units[2];
        const int count = sorvik::utf8::ToUtf16(cp, units);
        if (used == 0 || written + count > capacity)
            return 0;
        for (int k = 0; k < count; ++k)
            output[written++] = units[k];
        i += used;
    }
    return written;
}

int OleToAnsi(const OLECHAR* text, int length, char* output, int capacity) {
    std::string bytes;
    const auto total = static_cast<size_t>(length);
    for (size_t i = 0; i < total;)
        sorvik::utf8::Append(bytes, sorvik::utf8::NextUtf16(text, total, i, U'?'));
    if (bytes.size() > static_cast<size_t>(capacity))
        return 0;
    bytes.copy(output, bytes.size());
    return static_cast<int>(bytes.size());
}
