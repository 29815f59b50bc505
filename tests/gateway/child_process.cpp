/*
 * Starts a program with fork and exec, polls for its end and stops it, and offers loopback helpers
 * for picking a port and waiting for a listener. m_pid carries the ownership: a positive value is
 * a child still to be reaped and -1 means none, so a repeated stop does nothing. Stop goes through
 * WaitForExit and falls back to Kill; the destructor and move assignment rely on Stop.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "support/short_pauses_environment.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

// Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL, signal 9, becomes
// 137.
int StatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

CChildProcess::CChildProcess(const std::vector<std::string>& argv, const std::string& logPath,
                             std::optional<std::vector<std::string>> environment)
    : m_logPath(logPath) {
    std::vector<std::string> args = argv;
    // The pointer arrays are built before fork: in a process with several threads the child may
    // make only async-signal-safe calls until exec, and allocating isn't one.
    const std::vector<char*> raw = ExecPointers(args);
    const std::vector<char*> envp = environment ? ExecPointers(*environment) : std::vector<char*>{};
    m_pid = fork();
    if (m_pid == 0) {
        // On Linux this fires when the thread that forked ends, not only the process, so a child
        // must be started from a thread that outlives it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        environment ? execve(raw[0], raw.data(), envp.data()) : execv(raw[0], raw.data());
        // Reached only when exec fails; _exit skips the exit handlers copied from the test
        // process.
        _exit(127);
    }
}

CChildProcess::~CChildProcess() {
    Stop();
}

CChildProcess::CChildProcess(CChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_logPath(std::move(other.m_logPath)) {}

CChildProcess& CChildProcess::operator=(CChildProcess&& other) noexcept {
    if (this != &other) {
        Stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_logPath = std::move(other.m_logPath);
    }
    return *this;
}

std::optional<int> CChildProcess::WaitForExit(std::chrono::milliseconds bound) {
    if (m_pid <= 0)
        return -1;
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, bound);
    if (!ended)
        return std::nullopt;
    // The child has been reaped and its pid may be reused, so it must not be signalled again.
    m_pid = -1;
    return StatusOf(status);
}

int CChildProcess::Stop(std::chrono::milliseconds bound) {
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    if (const std::optional<int> status = WaitForExit(bound))
        return *status;
    Kill();
    return 128 + SIGKILL;
}

void CChildProcess::Kill() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    // Needs no bound, since SIGKILL can't be caught or ignored.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::string CChildProcess::Log() const {
    std::ifstream in(m_logPath);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; getsockname then tells which port it took.
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

bool WaitForListener(uint16_t port, std::chrono::milliseconds bound) {
    return WaitUntil(
        [port] {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = Loopback(port);
            const bool ok =
                connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            return ok;
        },
        bound, std::chrono::milliseconds(20));
}

int RunToEnd(const std::vector<std::string>& argv, const std::string& logPath) {
    CChildProcess child(argv, logPath);
    return child.WaitForExit(std::chrono::seconds(30)).value_or(-1);
}

}  // namespace sorvik::test
