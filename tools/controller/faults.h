// Faults a controller can show, switched on by --fault or the control page. A fault spec is
// KIND[:ARG][@METHOD][*TIMES]: without @METHOD it hits every method, without *TIMES it stays.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace controller {

enum class FaultKind {
    kRefuse,         // Result "FAILED"
    kWrongMethod,    // answer names another Method (ARG, default Browse or Connect)
    kGarbage,        // a body that is no message
    kHttp500,        // HTTP 500 with an HTML page
    kDelay,          // answer after ARG ms
    kReset,          // headers and half the body, then a TCP reset
    kHang,           // read the request, never answer
    kStopListening,  // close the listening socket; listen again after ARG ms unless 0
    kExitAfter,      // exit once ARG requests have been answered
};

struct Fault {
    FaultKind kind = FaultKind::kRefuse;
    std::string arg;
    std::string method;  // empty: any
    int times = -1;      // -1: until cleared

    int64_t Number() const;
    std::string Spec() const;
};

// The help text of the fault kinds.
extern const char* const kFaultHelp;

// nullopt with `error` set when the text is not valid.
std::optional<Fault> ParseFault(const std::string& spec, std::string& error);

class FaultSet {
  public:
    // Told about faults that act on the whole server (stop-listening, exit-after) when added.
    void SetServerListener(std::function<void(const Fault&)> listener);

    void Add(const Fault& fault);
    void Clear();
    std::vector<Fault> List() const;
    // The first request fault that matches `method`, used up by one.
    std::optional<Fault> Take(const std::string& method);

  private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    std::function<void(const Fault&)> server_listener_;
};

}  // namespace controller
