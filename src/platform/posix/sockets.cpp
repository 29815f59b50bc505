// BSD sockets need no start-up; the ANSI code page is UTF-8.
#include "platform/sockets.h"

#include <unistd.h>

#include <string>

#include "platform/posix/utf8.h"

// Supplies the local host name and converts text between UTF-16 and UTF-8 bytes. Each conversion
// builds its whole result first, so one larger than capacity returns 0 with the output untouched.
// No terminator is added, and empty text also returns 0.
bool SocketsStartup() {
    return true;
}

void SocketsCleanup() {}

bool LocalHostName(char* buffer, int size) {
    // A name cut to fit may lack its terminator, so a buffer without one counts as failure.
    return size > 0 && ::gethostname(buffer, static_cast<size_t>(size)) == 0 &&
           std::char_traits<char>::find(buffer, static_cast<size_t>(size), '\0') != nullptr;
}

int AnsiToOle(const char* text, int length, OLECHAR* output, int capacity) {
    std::u16string units;
    const std::string_view bytes(text, static_cast<size_t>(length));
    if (sorvik::utf8::AppendUtf16(units, bytes) != std::string_view::npos ||
        static_cast<int>(units.size()) > capacity)
        return 0;
    units.copy(output, units.size());
    return static_cast<int>(units.size());
}

int OleToAnsi(const OLECHAR* text, int length, char* output, int capacity) {
    const std::string bytes = sorvik::utf8::FromUtf16({text, static_cast<size_t>(length)}, U'?');
    if (bytes.size() > static_cast<size_t>(capacity))
        return 0;
    bytes.copy(output, bytes.size());
    return static_cast<int>(bytes.size());
}
