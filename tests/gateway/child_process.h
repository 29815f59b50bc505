// A program run by a test: its stderr in a file for the failure messages, killed when the test
// process ends, always stopped (SIGTERM, then SIGKILL after a bound).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sorvik::test {

class CChildProcess {
  public:
    CChildProcess() = default;
    // Starts argv[0] with the rest as arguments; output goes to logPath. Without an
    // environment it inherits the test's.
    CChildProcess(const std::vector<std::string>& argv, const std::string& logPath,
                  std::optional<std::vector<std::string>> environment = std::nullopt);
    ~CChildProcess();
    CChildProcess(CChildProcess&& other) noexcept;
    CChildProcess& operator=(CChildProcess&& other) noexcept;

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Its exit status; -1 when it had gone already, 128+N for a signal N.
    int Stop(std::chrono::milliseconds bound = std::chrono::seconds(5));
    void Kill();
    std::optional<int> WaitForExit(std::chrono::milliseconds bound);
    std::string Log() const;

  private:
    pid_t m_pid = -1;
    std::string m_logPath;
};

// A port nobody listens on right now, on 127.0.0.1.
uint16_t FreePort();
// Whether something accepts on 127.0.0.1:port within bound.
bool WaitForListener(uint16_t port, std::chrono::milliseconds bound);
// Runs a program to its end; its exit status.
int RunToEnd(const std::vector<std::string>& argv, const std::string& logPath);

}  // namespace sorvik::test
