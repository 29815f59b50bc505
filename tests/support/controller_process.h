// sorvik-controller as a child process of a test: started on a free port, its control page and
// its record file at hand, and always stopped (SIGTERM, then SIGKILL after a bound). The child
// is also killed when the thread that started it ends, so start it from the test's own thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::test {

class CControllerProcess {
  public:
    // `args` are passed as given, after "--port 0" (a later --port wins). With `record`, the
    // simulator records into a temporary file of its own. The path is the build's, compiled
    // into the caller: the definition belongs to the users of this library.
#ifdef SORVIK_CONTROLLER_PATH
    explicit CControllerProcess(std::vector<std::string> args = {}, bool record = false)
        : CControllerProcess(SORVIK_CONTROLLER_PATH, std::move(args), record) {}
#endif
    CControllerProcess(const std::string& program, std::vector<std::string> args, bool record);
    ~CControllerProcess();
    CControllerProcess(const CControllerProcess&) = delete;
    CControllerProcess& operator=(const CControllerProcess&) = delete;

    // False when it did not start or did not print its listening line in time; Error() says why.
    bool Running() const {
        return m_port != 0;
    }
    const std::string& Error() const {
        return m_error;
    }
    pid_t Pid() const {
        return m_pid;
    }
    uint16_t Port() const {
        return m_port;
    }
    // The datagram port, when --discovery was given.
    uint16_t DiscoveryPort() const {
        return m_discoveryPort;
    }

    // POSTs `command` to /control; a null json when there was no JSON reply.
    nlohmann::json Control(const nlohmann::json& command) const;
    nlohmann::json Status() const {
        return Control({{"command", "status"}});
    }
    // Polls the status until `predicate` holds, for up to `bound`.
    bool WaitForStatus(bool (*predicate)(const nlohmann::json&),
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    bool WaitForHeld(size_t count,
                     std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

    // Sets one attribute of a feature through the control page: a change at the controller.
    void Set(std::string_view feature, std::string_view attribute, std::string_view value) const;

    // The record file's lines of one method ("" for all), parsed; empty without `record`.
    std::vector<nlohmann::json> Records(std::string_view method = "") const;

    // Waits up to `bound` for the process to end by itself; its exit status, or nullopt.
    std::optional<int> WaitForExit(std::chrono::milliseconds bound);
    // SIGTERM, SIGKILL after `bound`; returns the exit status (-1 when it had already gone).
    int Stop(std::chrono::milliseconds bound = std::chrono::seconds(5));

  private:
    bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_pending;
    uint16_t m_port = 0;
    uint16_t m_discoveryPort = 0;
    std::string m_recordPath;
    std::string m_error;
};

}  // namespace sorvik::test
