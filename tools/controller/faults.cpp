/*
 * Parses fault specs and keeps the faults that are switched on. ParseFault checks a text against
 * the kKinds table, and CFault::Spec writes it back in the same notation. CFaultSet stores faults
 * that apply to requests, and Take hands out the one that fits a method while counting down its
 * uses. Faults on the whole server are not stored but passed to the listener, which therefore has
 * to be set before such a fault is added. A mutex guards the list and the listener.
 */
#include "faults.h"

#include <array>
#include <charconv>
#include <utility>

namespace controller {
namespace {

// What may follow the ':' of a fault.
enum class EArgument { kOptionalNumber, kNumber, kText };

// One row of the table that drives parsing: the name is matched exactly, argument says what may
// follow ":", and onServer rules out @METHOD and *TIMES and sends the fault to the listener.
struct CKindInfo {
    EFaultKind kind;
    const char* name;
    EArgument argument;
    bool onServer;
};

// The size has to match the rows. With too few, the remaining entries would have a null name,
// which the comparison in ParseFault must not meet.
constexpr std::array<CKindInfo, 10> kKinds{{
    {EFaultKind::kRefuse, "refuse", EArgument::kOptionalNumber, false},
    {EFaultKind::kWrongMethod, "wrong-method", EArgument::kText, false},
    {EFaultKind::kGarbage, "garbage", EArgument::kOptionalNumber, false},
    {EFaultKind::kHttp500, "http500", EArgument::kOptionalNumber, false},
    {EFaultKind::kDelay, "delay", EArgument::kNumber, false},
    {EFaultKind::kReset, "reset", EArgument::kOptionalNumber, false},
    {EFaultKind::kHang, "hang", EArgument::kOptionalNumber, false},
    {EFaultKind::kTrickle, "trickle", EArgument::kNumber, false},
    {EFaultKind::kStopListening, "stop-listening", EArgument::kOptionalNumber, true},
    {EFaultKind::kExitAfter, "exit-after", EArgument::kNumber, true},
}};

const CKindInfo& Info(EFaultKind kind) {
    for (const CKindInfo& info : kKinds) {
        if (info.kind == kind) {
            return info;
        }
    }
    return kKinds[0];
}

bool ReadNumber(const std::string& text, int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill the whole text, so "5x" fails, as do "+5", " 5" and a value too large
    // for int64_t. "-1" is read but refused by the last test.
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
}

bool ArgumentFits(EArgument argument, const std::string& arg) {
    int64_t number = 0;
    // An empty argument fits kText and kOptionalNumber but not kNumber, so "delay" and "delay:"
    // are both refused.
    return argument == EArgument::kText ||
           (argument == EArgument::kOptionalNumber && arg.empty()) || ReadNumber(arg, number);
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
    "trickle:MS        the answer a few bytes at a time, MS milliseconds apart\n"
    "stop-listening[:MS]  close the listening socket; listen again after MS ms (0: never)\n"
    "exit-after:N      exit once N requests have been answered; later ones get no answer\n";

int64_t CFault::Number() const {
    // Stays 0 when there is no argument, so a plain "stop-listening" yields the 0 that the help
    // describes as never listening again.
    int64_t value = 0;
    ReadNumber(arg, value);
    return value;
}

std::string CFault::Spec() const {
    // Appended piece by piece: "x" + std::string trips a false -Wrestrict in GCC 12 at -O3.
    std::string spec = Info(kind).name;
    if (!arg.empty()) {
        spec.append(":").append(arg);
    }
    if (!method.empty()) {
        spec.append("@").append(method);
    }
    // A negative count means no limit and is left out of the text.
    if (times >= 0) {
        spec.append("*").append(std::to_string(times));
    }
    return spec;
}

std::optional<CFault> ParseFault(const std::string& text, std::string& error) {
    std::string spec = text;
    CFault fault;
    // Parts are cut from the right, so the order must be "*", "@", ":". "refuse@GetFeature*1"
    // first loses "1", then "GetFeature", has no ":", and leaves "refuse" as the name.
    const std::string times = CutTail(spec, '*');
    int64_t count = 0;
    // Looks at the original text because CutTail returns "" both for no "*" and for nothing after
    // it; "refuse*" is thus refused. A count of 0 is refused too, as Take would never use it up.
    if (text.find('*') != std::string::npos) {
        if (!ReadNumber(times, count) || count == 0) {
            error = "bad count in fault \"" + text + "\"";
            return std::nullopt;
        }
        fault.times = static_cast<int>(count);
    }
    fault.method = CutTail(spec, '@');
    fault.arg = CutTail(spec, ':');
    for (const CKindInfo& info : kKinds) {
        if (spec != info.name) {
            continue;
        }
        fault.kind = info.kind;
        if (!ArgumentFits(info.argument, fault.arg)) {
            error = "fault \"" + text + "\" needs a number";
            return std::nullopt;
        }
        if (info.onServer && (!fault.method.empty() || fault.times >= 0)) {
            error = "fault \"" + text + "\" acts on the whole server: no @METHOD or *TIMES";
            return std::nullopt;
        }
        return fault;
    }
    error = "unknown fault \"" + text + "\"";
    return std::nullopt;
}

void CFaultSet::SetServerListener(std::function<void(const CFault&)> listener) {
    std::lock_guard lock(m_mutex);
    m_serverListener = std::move(listener);
}

void CFaultSet::Add(const CFault& fault) {
    std::function<void(const CFault&)> listener;
    {
        std::lock_guard lock(m_mutex);
        if (!Info(fault.kind).onServer) {
            m_faults.push_back(fault);
            return;
        }
        // Copied under the lock and called after its release, so the listener may call back into
        // this set without a deadlock.
        listener = m_serverListener;
    }
    if (listener) {
        listener(fault);
    }
}

void CFaultSet::Clear() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::vector<CFault> CFaultSet::List() const {
    std::lock_guard lock(m_mutex);
    return m_faults;
}

std::optional<CFault> CFaultSet::Take(const std::string& method) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // An empty method fits each request. The first match in the order of adding wins, so an
        // unlimited fault hides later ones for the same method until Clear.
        if (!it->method.empty() && it->method != method) {
            continue;
        }
        // Copied before the count changes, as erase invalidates the iterator. With times 2 the
        // first call leaves 1 and the second removes the entry; a negative count is never reduced.
        CFault fault = *it;
        if (it->times > 0 && --it->times == 0) {
            m_faults.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

}  // namespace controller
