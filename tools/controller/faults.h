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

enum class EFaultKind {
    kRefuse,         // Result "FAILED"
    kWrongMethod,    // answer names another Method (ARG, default Browse or Connect)
    kGarbage,        // a body that is no message
    kHttp500,        // HTTP 500 with an HTML page
    kDelay,          // answer after ARG ms
    kReset,          // headers and half the body, then a TCP reset
    kHang,           // read the request, never answer
    kTrickle,        // the answer a few bytes at a time, ARG ms apart
    kStopListening,  // close the listening socket; listen again after ARG ms unless 0
    kExitAfter,      // exit once ARG requests have been answered
};

struct CFault {
    EFaultKind kind = EFaultKind::kRefuse;
    std::string arg;
    std::string method;  // empty: any
    int times = -1;      // -1: until cleared

    int64_t Number() const;
    std::string Spec() const;
};

// The help text of the fault kinds.
extern const char* const kFaultHelp;

// nullopt with `error` set when the text is not valid.
std::optional<CFault> ParseFault(const std::string& spec, std::string& error);

class CFaultSet {
  public:
    // Told about faults that act on the whole server (stop-listening, exit-after) when added.
    void SetServerListener(std::function<void(const CFault&)> listener);

    void Add(const CFault& fault);
    void Clear();
    std::vector<CFault> List() const;
    // The first request fault that matches `method`, used up by one.
    std::optional<CFault> Take(const std::string& method);

  private:
    mutable std::mutex m_mutex;
    std::vector<CFault> m_faults;
    std::function<void(const CFault&)> m_serverListener;
};

}  // namespace controller
