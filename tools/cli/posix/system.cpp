/*
 * Supplies what the commands need from a POSIX system: paths, access checks, a probe of a local
 * port and the handling of stop signals. The signal functions work as a sequence: HoldStops blocks
 * SIGINT and SIGTERM and saves the earlier mask, WaitForStop takes a pending one, and
 * TakeStopsBack restores the mask.
 */
#include "system.h"

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace sorvik::cli {
namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Holds a single mask, so calls to HoldStops do not nest: a second one would save the already
// blocked mask over the first.
sigset_t& PreviousMask() {
    static sigset_t previous;
    return previous;
}

}  // namespace

std::vector<std::string> CommandLine(int argc, char** argv) {
    return {argv, argv + argc};
}

std::string BesideProgram(const std::string& name) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "./" + name;
    // readlink writes no terminator, so the length it returned bounds the string.
    const std::string exe(path, static_cast<size_t>(length));
    return exe.substr(0, exe.rfind('/')) + "/" + name;
}

bool IsReadable(const std::string& path) {
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

std::string FullPath(const std::string& path) {
    char full[PATH_MAX];
    return realpath(path.c_str(), full) != nullptr ? std::string(full) : std::string();
}

bool Listens(unsigned port) {
    // The address family is left open, so both the IPv4 and the IPv6 address of localhost are
    // tried, until one accepts.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool listens = false;
    for (const addrinfo* a = found; a != nullptr && !listens; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        listens = fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    freeaddrinfo(found);
    return listens;
}

bool StoreExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool MayWrite(const std::string& path) {
    // Tests the nearest folder that exists, not the file: for /etc/a/b with /etc/a missing, the
    // loop goes from /etc/a to /etc and asks about that. A name without a slash stands for the
    // current folder.
    std::string folder = path;
    do {
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    } while (folder != "/" && folder != "." && !StoreExists(folder));
    return access(folder.c_str(), W_OK) == 0;
}

void IgnoreBrokenPipe() {
    // Writing to a closed pipe then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

bool EndsSilentRequests() {
    return true;
}

// Blocked in every thread (Sorvik's poller threads inherit the mask) and taken by one thread.
void HoldStops() {
    const sigset_t stops = StopSet();
    // Threads that already run keep their own mask, so this has to come before any other thread is
    // started.
    pthread_sigmask(SIG_BLOCK, &stops, &PreviousMask());
}

void TakeStopsBack() {
    // A stop still pending is delivered once the restored mask lets it through.
    pthread_sigmask(SIG_SETMASK, &PreviousMask(), nullptr);
}

int WaitForStop(std::chrono::milliseconds step) {
    const sigset_t stops = StopSet();
    // Split because the nanoseconds must stay below one second: 1500 ms becomes 1 s and 500000000
    // ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(step);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((step - seconds).count() * 1'000'000)};
    const int signal = sigtimedwait(&stops, nullptr, &wait);
    // A timeout and an interrupted wait both give -1, which becomes 0, no stop.
    return signal > 0 ? signal : 0;
}

}  // namespace sorvik::cli
