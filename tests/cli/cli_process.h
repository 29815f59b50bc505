// The sorvik CLI as a child process of a test: its stdout read line by line or whole, its stderr
// kept, its exit status; killed when the test ends or a bound passes. It inherits the test's
// environment, SORVIK_REGISTRY (the test's own store) included, and runs with the library that
// gives the module it loads the tests' short pauses.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/short_pauses_environment.h"

namespace sorvik::test {

class CCliProcess {
  public:
    using Clock = std::chrono::steady_clock;

    explicit CCliProcess(std::vector<std::string> args) {
        args.insert(args.begin(), SORVIK_CLI_PATH);
        const std::vector<char*> argv = ExecPointers(args);
        std::vector<std::string> environment = ShortPausesEnvironment();
        const std::vector<char*> envp = ExecPointers(environment);
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_fds[0] = out[0];
        m_fds[1] = err[0];
    }
    ~CCliProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : m_fds) {
            if (fd >= 0)
                close(fd);
        }
    }
    CCliProcess(const CCliProcess&) = delete;
    CCliProcess& operator=(const CCliProcess&) = delete;

    // The next line of stdout, waiting up to `bound`; false at its end or when the bound passed.
    bool ReadLine(std::string& line, std::chrono::milliseconds bound) {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            const size_t end = m_out.find('\n');
            if (end != std::string::npos) {
                line = m_out.substr(0, end);
                m_out.erase(0, end + 1);
                return true;
            }
            if (!Pump(deadline))
                return false;
        }
    }

    // Whether stderr says `text` within `bound`.
    bool WaitForErr(const std::string& text, std::chrono::milliseconds bound) {
        const auto deadline = Clock::now() + bound;
        while (m_err.find(text) == std::string::npos) {
            if (!Pump(deadline))
                return false;
        }
        return true;
    }

    void Signal(int sig) const {
        if (m_pid > 0)
            kill(m_pid, sig);
    }

    // Reads the rest of both streams and the exit status (128 + signal when killed); -1 when
    // the bound passed first (the process is then killed).
    int Wait(std::chrono::milliseconds bound) {
        const auto deadline = Clock::now() + bound;
        while (Pump(deadline)) {
        }
        if (m_fds[0] >= 0 || m_fds[1] >= 0 || m_pid <= 0)
            return -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // What stdout held beyond the lines already read, and all of stderr.
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

  private:
    // Reads what arrives on either stream; false when both ended or the deadline passed.
    bool Pump(Clock::time_point deadline) {
        pollfd fds[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
        if (m_fds[0] < 0 && m_fds[1] < 0)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0)
            return false;
        std::string* into[2] = {&m_out, &m_err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(m_fds[i], buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(m_fds[i]);
                m_fds[i] = -1;
            }
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_fds[2] = {-1, -1};
    std::string m_out;
    std::string m_err;
};

struct CCliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the CLI to its end (bounded) and returns what it said.
inline CCliResult RunCli(std::vector<std::string> args,
                         std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    CCliProcess process(std::move(args));
    CCliResult result;
    result.status = process.Wait(bound);
    result.out = process.Out();
    result.err = process.Err();
    return result;
}

}  // namespace sorvik::test
