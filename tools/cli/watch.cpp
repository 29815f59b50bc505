#include "watch.h"

#include <chrono>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <variant>

#include "controller_link.h"
#include "event_queue.h"
#include "output.h"
#include "stop_signals.h"
#include "system.h"

namespace sorvik::cli {
namespace {

// The longest single wait for an event. The loop tests its ending conditions between waits, so on
// a quiet link a stop is noticed after about 100 ms at the latest.
constexpr std::chrono::milliseconds kSlice{100};

// A change, the loss that a connection check reports, or a session's state change.
using Event = std::variant<Change, std::error_code, SessionEvent>;

void PrintChange(const COptions& options, const Change& change) {
    if (options.json) {
        PrintJsonLine({{"event", "changed"},
                       {"feature", change.feature},
                       {"id", change.id},
                       {"attributes", AttributesJson(change.attributes)}});
        return;
    }
    std::cout << Printable(change.feature) << " #" << change.id << ": "
              << AttributesLine(change.attributes) << std::endl;
}

void PrintLost(const COptions& options, LONG code) {
    const char* name = EfpErrorName(code) != nullptr ? EfpErrorName(code) : "?";
    if (options.json)
        PrintJsonLine({{"event", "lost"}, {"code", code}, {"name", name}});
    else
        std::cout << "lost: " << name << " (" << code << ")" << std::endl;
}

void PrintReconnecting(const COptions& options, const SessionEvent& event) {
    const double seconds = std::chrono::duration<double>(event.delay).count();
    if (options.json) {
        PrintJsonLine(
            {{"event", "reconnecting"}, {"attempt", event.attempt}, {"seconds", seconds}});
        return;
    }
    std::ostringstream line;
    line << "reconnecting in " << std::fixed << std::setprecision(1) << seconds << " s (attempt "
         << event.attempt << ")";
    std::cout << line.str() << std::endl;
}

void PrintState(const COptions& options, const SessionEvent& event) {
    switch (event.state) {
        case SessionState::kLost:
            PrintLost(options, event.code.value());
            break;
        case SessionState::kReconnecting:
            PrintReconnecting(options, event);
            break;
        case SessionState::kRestored:
            if (options.json)
                PrintJsonLine({{"event", "restored"}});
            else
                std::cout << "restored" << std::endl;
            break;
        default:  // connected at the start; a session without a limit of attempts never gives up
            break;
    }
}

struct COutcome {
    bool lost = false;
    LONG code = 0;
};

COutcome Loop(const COptions& options, CEventQueue<Event>& events, const CWatchLimits& limits) {
    unsigned changes = 0;
    while (!(limits.count && changes >= *limits.count) && !StopRequested() && std::cout) {
        const std::optional<Event> event = events.Next(kSlice);
        if (!event)
            continue;
        if (const auto* change = std::get_if<Change>(&*event)) {
            PrintChange(options, *change);
            ++changes;
        } else if (const auto* lost = std::get_if<std::error_code>(&*event)) {
            PrintLost(options, lost->value());
            return {true, lost->value()};
        } else {
            PrintState(options, std::get<SessionEvent>(*event));
        }
    }
    return {};
}

// Cancels each in order; 0, or the exit status after reporting the first failure.
int CancelAll(std::vector<Subscription>& subscriptions, const CRequestEndpoint& where) {
    int status = 0;
    for (Subscription& subscription : subscriptions) {
        try {
            subscription.Cancel();
        } catch (const Error& e) {
            if (status == 0)
                status = ReportCallFailure("unregister", e, where);
        }
    }
    return status;
}

}  // namespace

int RunWatch(const COptions& options, const std::string& target,
             const std::vector<std::string>& features, const CWatchLimits& limits) {
    if (limits.seconds) {
        const std::chrono::duration<double> seconds(*limits.seconds);
        StopAt(StopClock::now() + std::chrono::duration_cast<StopClock::duration>(seconds));
    }
    // A closed stdout ends the loop below, not the process.
    IgnoreBrokenPipe();
    CEventQueue<Event> events;  // outlives the link, whose callbacks push here
    CControllerLink link;
    const StateCallback onState = [&events](const SessionEvent& e) { events.Push(e); };
    if (const int status = link.Open(options, target, limits.reconnect ? onState : nullptr))
        return status;
    const auto push = [&events](auto&& event) { events.Push(event); };
    std::vector<Subscription> subscriptions;
    for (const std::string& feature : features) {
        try {
            subscriptions.push_back(link.Watch(feature, push));
        } catch (const Error& e) {
            return ReportCallFailure("watch " + feature, e, link.Where(),
                                     FeatureHint(feature, FeatureUse::kWatch, e.code()));
        }
    }
    if (limits.check) {
        try {
            subscriptions.push_back(link.Connection().OnLost(push));
        } catch (const Error& e) {
            return ReportCallFailure("watch", e, link.Where());
        }
    }
    // At worst: each removal that gets no answer, and the release's disconnect.
    ExpectStopRequests(1 + static_cast<unsigned>(features.size()));
    const COutcome outcome = Loop(options, events, limits);
    if (outcome.lost)
        return ReportFailure("watch", outcome.code, link.Where());
    return CancelAll(subscriptions, link.Where());
}

}  // namespace sorvik::cli
