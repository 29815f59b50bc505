#include "system.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <shellapi.h>
#include <windows.h>

#include <atomic>
#include <csignal>

namespace sorvik::cli {
namespace {

// The first call only measures, the second fills the buffer. The length is passed explicitly, so
// no terminator is counted, and an empty text gives an empty result.
std::wstring Wide(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                        nullptr, nullptr);
    return text;
}

// Ctrl-C comes on a thread of the system's own; the taker thread picks it up here.
struct CConsoleStops {
    // Auto-reset and initially unset: a successful wait clears it. Two stops before a wait leave
    // it set just once, which is why pending keeps the number.
    HANDLE came = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> pending{0};
};

CConsoleStops& Stops() {
    static CConsoleStops stops;
    return stops;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // FALSE passes other events, such as the console closing, on to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // Counted before the event is set, so a waiter woken by it finds the count already raised.
    ++Stops().pending;
    SetEvent(Stops().came);
    return TRUE;
}

}  // namespace

// argv comes in the ANSI code page, which cannot hold every name.
std::vector<std::string> CommandLine(int, char**) {
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> line;
    for (int i = 0; i < count; ++i)
        line.push_back(Narrow(words[i]));
    // The words and their array are one allocation, so one call frees them all.
    LocalFree(words);
    return line;
}

std::string BesideProgram(const std::string& name) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    // A result equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // 520, 1040) until the length is smaller than it.
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
           path.size())
        path.resize(path.size() * 2);
    path.resize(length);
    // The + 1 keeps the separator, so name can follow directly.
    return Narrow(path.substr(0, path.find_last_of(L"\\/") + 1)) + name;
}

bool IsReadable(const std::string& path) {
    if (path.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    // Judged by the attributes alone, without opening the file; a folder does not count.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string FullPath(const std::string& path) {
    if (!IsReadable(path))
        return {};
    const std::wstring wide = Wide(path);
    // The measuring call counts the terminator, the filling call does not: for an 8-character path
    // they return 9 and 8, and the resize drops the extra place.
    std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(length);
    return Narrow(full);
}

bool Listens(unsigned port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    bool listens = false;
    if (getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &found) == 0) {
        // No family is set in the hints, so localhost may yield both IPv6 and IPv4 addresses; each
        // is tried until one connects.
        for (const addrinfo* a = found; a != nullptr && !listens; a = a->ai_next) {
            const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            listens = s != INVALID_SOCKET &&
                      ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
            if (s != INVALID_SOCKET)
                closesocket(s);
        }
        freeaddrinfo(found);
    }
    WSACleanup();
    return listens;
}

// The settings live in the registry, which is always there.
bool StoreExists(const std::string&) {
    return true;
}

// The registry refuses what this user may not write; DllRegisterServer reports it.
bool MayWrite(const std::string&) {
    return true;
}

// A write to a closed pipe fails on Windows; nothing ends the process.
void IgnoreBrokenPipe() {}

// WinINet has no probes per connection: a silent long poll there lasts its ReceiveTimeout.
bool EndsSilentRequests() {
    return false;
}

void HoldStops() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void TakeStopsBack() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

int WaitForStop(std::chrono::milliseconds step) {
    CConsoleStops& stops = Stops();
    if (stops.pending == 0)
        WaitForSingleObject(stops.came, static_cast<DWORD>(step.count()));
    if (stops.pending == 0)
        return 0;
    --stops.pending;
    return SIGINT;
}

}  // namespace sorvik::cli
