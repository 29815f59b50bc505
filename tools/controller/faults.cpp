/*
 * Turns fault specs into Fault values and keeps those that wait for requests. ParseFault cuts the
 * text apart from its end and checks it against the kKinds table. Add then goes by the table's
 * on_server flag: request faults join a list that Take searches and uses up, while server faults
 * go straight to the listener and are not stored. One mutex guards the list and the listener. The
 * listener must be set before a server fault is added, or that fault is dropped.
 */
#include "faults.h"

#include <array>
#include <charconv>
#include <utility>

namespace controller {
namespace {

// What may follow the ':' of a fault.
enum class Argument { kOptionalNumber, kNumber, kText };

struct KindInfo {
    FaultKind kind;
    const char* name;
    Argument argument;
    bool on_server;
};

// Each FaultKind needs a row here: Info falls back to the first row, so a kind without one would
// pass for refuse.
constexpr std::array<KindInfo, 9> kKinds{{
    {FaultKind::kRefuse, "refuse", Argument::kOptionalNumber, false},
    {FaultKind::kWrongMethod, "wrong-method", Argument::kText, false},
    {FaultKind::kGarbage, "garbage", Argument::kOptionalNumber, false},
    {FaultKind::kHttp500, "http500", Argument::kOptionalNumber, false},
    {FaultKind::kDelay, "delay", Argument::kNumber, false},
    {FaultKind::kReset, "reset", Argument::kOptionalNumber, false},
    {FaultKind::kHang, "hang", Argument::kOptionalNumber, false},
    {FaultKind::kStopListening, "stop-listening", Argument::kOptionalNumber, true},
    {FaultKind::kExitAfter, "exit-after", Argument::kNumber, true},
}};

const KindInfo& Info(FaultKind kind) {
    for (const KindInfo& info : kKinds) {
        if (info.kind == kind) {
            return info;
        }
    }
    return kKinds[0];
}

bool ReadNumber(const std::string& text, int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number from 0 up: an empty text, "12ms" and "-5" are all refused.
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
}

bool ArgumentFits(Argument argument, const std::string& arg) {
    int64_t number = 0;
    return argument == Argument::kText || (argument == Argument::kOptionalNumber && arg.empty()) ||
           ReadNumber(arg, number);
}

// Cuts "<sep>tail" off the end of `spec` and returns the tail, or "" when `sep` is absent.
std::string CutTail(std::string& spec, char sep) {
    const size_t at = spec.rfind(sep);
    if (at == std::string::npos) {
        return {};
    }
    std::string tail = spec.substr(at + 1);
    spec.resize(at);
    return tail;
}

}  // namespace

const char* const kFaultHelp =
    "refuse            Result \"FAILED\"\n"
    "wrong-method[:M]  the answer names Method M (default Browse, or Connect for a Browse)\n"
    "garbage           a body that is no message\n"
    "http500           HTTP 500 with an HTML page\n"
    "delay:MS          answer after MS milliseconds (without holding a thread)\n"
    "reset             headers and half the body, then a TCP reset\n"
    "hang              read the request and never answer\n"
    "stop-listening[:MS]  close the listening socket; listen again after MS ms (0: never)\n"
    "exit-after:N      exit once N requests have been answered\n";

int64_t Fault::Number() const {
    // Stays 0 when the argument was left out.
    int64_t value = 0;
    ReadNumber(arg, value);
    return value;
}

std::string Fault::Spec() const {
    // Appended piece by piece: "x" + std::string trips a false -Wrestrict in GCC 12 at -O3.
    std::string spec = Info(kind).name;
    if (!arg.empty()) {
        spec.append(":").append(arg);
    }
    if (!method.empty()) {
        spec.append("@").append(method);
    }
    if (times >= 0) {
        spec.append("*").append(std::to_string(times));
    }
    return spec;
}

std::optional<Fault> ParseFault(const std::string& text, std::string& error) {
    std::string spec = text;
    Fault fault;
    // The cuts run from the last part to the first, as each takes everything up to the end:
    // delay:250@Browse*2 gives 2, then Browse, then 250, and leaves delay.
    const std::string times = CutTail(spec, '*');
    int64_t count = 0;
    // CutTail returns "" both for no '*' and for a '*' with nothing after it, so the text is
    // searched again in order to refuse "refuse*". A count of 0 is refused because Take counts
    // down only from above 0 and would keep such a fault until cleared.
    if (text.find('*') != std::string::npos) {
        if (!ReadNumber(times, count) || count == 0) {
            error = "bad count in fault \"" + text + "\"";
            return std::nullopt;
        }
        fault.times = static_cast<int>(count);
    }
    fault.method = CutTail(spec, '@');
    fault.arg = CutTail(spec, ':');
    for (const KindInfo& info : kKinds) {
        if (spec != info.name) {
            continue;
        }
        fault.kind = info.kind;
        if (!ArgumentFits(info.argument, fault.arg)) {
            error = "fault \"" + text + "\" needs a number";
            return std::nullopt;
        }
        // Server faults do not pass through Take, so a method or a count would have no effect on
        // them.
        if (info.on_server && (!fault.method.empty() || fault.times >= 0)) {
            error = "fault \"" + text + "\" acts on the whole server: no @METHOD or *TIMES";
            return std::nullopt;
        }
        return fault;
    }
    error = "unknown fault \"" + text + "\"";
    return std::nullopt;
}

void FaultSet::SetServerListener(std::function<void(const Fault&)> listener) {
    std::lock_guard lock(mutex_);
    server_listener_ = std::move(listener);
}

void FaultSet::Add(const Fault& fault) {
    std::function<void(const Fault&)> listener;
    {
        std::lock_guard lock(mutex_);
        if (!Info(fault.kind).on_server) {
            faults_.push_back(fault);
            return;
        }
        listener = server_listener_;
    }
    // Called outside the lock, so the listener may itself use this FaultSet.
    if (listener) {
        listener(fault);
    }
}

void FaultSet::Clear() {
    std::lock_guard lock(mutex_);
    // Server faults stay in force, since they were handed to the listener and are not in this
    // list.
    faults_.clear();
}

std::vector<Fault> FaultSet::List() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::optional<Fault> FaultSet::Take(const std::string& method) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // List order decides: an unlimited fault without a method hides those added after it.
        if (!it->method.empty() && it->method != method) {
            continue;
        }
        // Copied before erase can destroy the element. With times 1 the fault is returned once and
        // removed; -1 fails the test below and is not counted down.
        Fault fault = *it;
        if (it->times > 0 && --it->times == 0) {
            faults_.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

}  // namespace controller
