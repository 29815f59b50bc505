/*
 * Runs the simulator as a child process whose stdout comes back through a pipe. The constructor
 * takes the ports from the lines the child prints first; after that, commands and status queries
 * go over HTTP to its control page. m_port is set last, so it stays 0 after a start that failed at
 * any step. m_pid is positive while there is a child to reap, and WaitForExit and Stop both set it
 * to -1 once they have reaped it.
 */
#include "controller_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "raw_http.h"
#include "wait.h"

namespace sorvik::test {
namespace {

// One deadline made from this covers the listening line and the discovery line together.
constexpr auto kStartBound = std::chrono::seconds(20);

uint16_t PortOfLine(const std::string& line, const std::string& prefix) {
    if (line.rfind(prefix, 0) != 0) {
        return 0;
    }
    return static_cast<uint16_t>(std::atoi(line.c_str() + line.rfind(':') + 1));
}

std::string TempRecordPath() {
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/sorvik-record-XXXXXX";
    // mkstemp creates the file and writes the unique name into path; the descriptor is not needed,
    // since the child opens the file by name.
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        return {};
    }
    close(fd);
    return path;
}

}  // namespace

CControllerProcess::CControllerProcess(const std::string& program, std::vector<std::string> args,
                                       bool record) {
    args.insert(args.begin(), {"--port", "0"});
    if (record) {
        m_recordPath = TempRecordPath();
        args.insert(args.end(), {"--record", m_recordPath});
    }
    const bool discovery = std::find(args.begin(), args.end(), "--discovery") != args.end();
    // These pointers reach into program and args, so neither may change before execv. Building the
    // list before fork also spares the child any allocation, which could deadlock if another
    // thread held the heap lock.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both ends out of other programs the test starts; the copy dup2 makes on
    // the child's stdout lacks the flag and survives execv.
    if (pipe2(out, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return;
    }
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // Even a test that crashes leaves no simulator behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, in which case its death signal would
        // never come.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(out[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early shows as end of file at once
    // instead of using up the whole start bound.
    close(out[1]);
    m_stdout = out[0];
    if (m_pid < 0) {
        m_error = "fork failed";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    std::string line;
    if (!ReadLine(line, deadline) || PortOfLine(line, "listening on ") == 0) {
        m_error = "no listening line, got \"" + line + "\"";
        Stop();
        return;
    }
    const uint16_t port = PortOfLine(line, "listening on ");
    if (discovery && (!ReadLine(line, deadline) || PortOfLine(line, "discovery on ") == 0)) {
        m_error = "no discovery line, got \"" + line + "\"";
        Stop();
        return;
    }
    m_discoveryPort = discovery ? PortOfLine(line, "discovery on ") : 0;
    m_port = port;
}

CControllerProcess::~CControllerProcess() {
    Stop();
    if (m_stdout >= 0) {
        close(m_stdout);
    }
    if (!m_recordPath.empty()) {
        unlink(m_recordPath.c_str());
    }
}

// Bytes beyond the newline stay in m_pending for the next call, as one read may deliver both start
// lines. On failure, line receives the unfinished text for the error message.
bool CControllerProcess::ReadLine(std::string& line,
                                  std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{m_stdout, POLLIN, 0};
        // The remaining time is tested first because poll takes a negative timeout as no limit.
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            line = m_pending;
            return false;
        }
        char buffer[256];
        const ssize_t n = read(m_stdout, buffer, sizeof buffer);
        if (n <= 0) {
            line = m_pending;
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

nlohmann::json CControllerProcess::Control(const nlohmann::json& command) const {
    const CHttpReply reply = PostControl(m_port, command.dump());
    // With exceptions off, a reply that is not JSON becomes a discarded value, for which
    // is_object() is false.
    return nlohmann::json::parse(reply.body, nullptr, false);
}

bool CControllerProcess::WaitForStatus(bool (*predicate)(const nlohmann::json&),
                                       std::chrono::milliseconds bound) const {
    return WaitUntil([&] { return predicate(Status()); }, bound);
}

bool CControllerProcess::WaitForHeld(size_t count, std::chrono::milliseconds bound) const {
    return WaitUntil(
        [&] {
            const nlohmann::json status = Status();
            // The count must match exactly. The is_object test comes first because value() throws
            // on anything else.
            return status.is_object() && status.value("heldRequests", size_t{0}) == count;
        },
        bound);
}

void CControllerProcess::Set(std::string_view feature, std::string_view attribute,
                             std::string_view value) const {
    // The nested braces form an object with one key: "LED", "Value", "1" sends attributes as
    // {"Value": "1"}.
    Control({{"command", "set"},
             {"feature", feature},
             {"attributes", {{std::string(attribute), value}}}});
}

std::vector<nlohmann::json> CControllerProcess::Records(std::string_view method) const {
    std::vector<nlohmann::json> records;
    std::ifstream in(m_recordPath);
    for (std::string line; std::getline(in, line);) {
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (method.empty() || record.value("method", "") == method) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::optional<int> CControllerProcess::WaitForExit(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // The status can be collected once; later calls find m_pid at -1. Death by a signal is
            // reported as 128 plus its number, so SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

int CControllerProcess::Stop(std::chrono::milliseconds bound) {
    if (m_pid <= 0) {
        return -1;
    }
    kill(m_pid, SIGTERM);
    if (auto status = WaitForExit(bound)) {
        return *status;
    }
    // SIGKILL also ends a child halted by SIGSTOP, which would not act on SIGTERM until continued.
    // The blocking waitpid then reaps it.
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return 128 + SIGKILL;
}

}  // namespace sorvik::test
