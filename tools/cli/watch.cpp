#include "watch.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "connection.h"
#include "ole_values.h"
#include "output.h"
#include "stop_signals.h"
#include "watch_sink.h"

namespace sorvik::cli {
namespace {

constexpr std::chrono::milliseconds kSlice{100};

void PrintChange(const Options& options, const WatchEvent& event) {
    if (options.json) {
        PrintJsonLine({{"event", "changed"},
                       {"feature", event.feature},
                       {"id", event.id},
                       {"attributes", AttributesJson(event.names, event.values)}});
        return;
    }
    std::cout << event.feature << " #" << event.id << ": "
              << AttributesLine(event.names, event.values) << std::endl;
}

void PrintLost(const Options& options, LONG code) {
    const char* name = EfpErrorName(code) != nullptr ? EfpErrorName(code) : "?";
    if (options.json)
        PrintJsonLine({{"event", "lost"}, {"code", code}, {"name", name}});
    else
        std::cout << "lost: " << name << " (" << code << ")" << std::endl;
}

// The registrations of one watch, removed again at its end.
class Registrations {
  public:
    explicit Registrations(IFeature* feature) : m_feature(feature) {}

    LONG Feature(IFeatureSink* sink, const std::string& name) {
        UniqueBstr bstrName(name);
        UniqueVariant cookie;
        LONG id = 0;
        LONG result = 0;
        m_feature->RegisterFeature(sink, bstrName.Get(), cookie.Value(), &id, &result);
        if (result == 0)
            m_features.push_back(id);
        return result;
    }

    LONG Check(IFeatureSink* sink) {
        LONG id = 0;
        LONG result = 0;
        m_feature->RegisterConnectionCheck(sink, &id, &result);
        if (result == 0)
            m_checks.push_back(id);
        return result;
    }

    // The first failing code. A controller that does not answer would keep each removal for
    // its whole limit, so the rest is left to the release, which closes the connection.
    LONG RemoveAll() {
        LONG first = 0;
        for (const LONG id : m_features) {
            if (first == EfpCode(EFP_CONNECTION_FAILURE))
                break;
            LONG result = 0;
            m_feature->UnregisterFeature(id, &result);
            first = first != 0 ? first : result;
        }
        for (const LONG id : m_checks) {
            LONG result = 0;
            m_feature->UnregisterConnectionCheck(id, &result);
            first = first != 0 ? first : result;
        }
        m_features.clear();
        m_checks.clear();
        return first;
    }

  private:
    IFeature* m_feature;
    std::vector<LONG> m_features;
    std::vector<LONG> m_checks;
};

struct Outcome {
    bool lost = false;
    LONG code = 0;
};

Outcome Loop(const Options& options, WatchSink& sink, const WatchLimits& limits) {
    unsigned changes = 0;
    while (!(limits.count && changes >= *limits.count) && !StopRequested() && std::cout) {
        const std::optional<WatchEvent> event = sink.Next(kSlice);
        if (!event)
            continue;
        if (event->lost) {
            PrintLost(options, event->code);
            return {true, event->code};
        }
        PrintChange(options, *event);
        ++changes;
    }
    return {};
}

}  // namespace

int RunWatch(const Options& options, const std::string& target,
             const std::vector<std::string>& features, const WatchLimits& limits) {
    if (limits.seconds) {
        const std::chrono::duration<double> seconds(*limits.seconds);
        StopAt(StopClock::now() + std::chrono::duration_cast<StopClock::duration>(seconds));
    }
    // A closed stdout ends the loop below, not the process.
    signal(SIGPIPE, SIG_IGN);
    Connection connection;
    if (const int status = connection.Open(options, target))
        return status;
    const ComPtr<WatchSink> sink = ComPtr<WatchSink>::Adopt(new WatchSink());
    Registrations registrations(connection.Feature());
    for (const std::string& feature : features) {
        if (const LONG code = registrations.Feature(sink.Get(), feature)) {
            registrations.RemoveAll();
            return ReportFailure("watch " + feature, code, connection.Where());
        }
    }
    if (limits.check) {
        if (const LONG code = registrations.Check(sink.Get())) {
            registrations.RemoveAll();
            return ReportFailure("watch", code, connection.Where());
        }
    }
    // At worst: the first removal that gets no answer, one more that the release tries, and the
    // release's disconnect.
    ExpectStopRequests(1 + static_cast<unsigned>(std::min<size_t>(features.size(), 2)));
    const Outcome outcome = Loop(options, *sink.Get(), limits);
    if (outcome.lost)
        return ReportFailure("watch", outcome.code, connection.Where());
    if (const LONG code = registrations.RemoveAll())
        return ReportFailure("unregister", code, connection.Where());
    return 0;
}

}  // namespace sorvik::cli
