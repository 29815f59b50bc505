// Change notification through the component against sorvik-controller on loopback: the time
// from a change posted to the simulator's control page until the sink's OnFeatureChanged, beside
// one control-page exchange alone and one GetFeature; and 500 connections with one registration
// each, with the threads and memory they take, the time to set them up, and how far apart the
// deliveries of one change to all of them land. Every wait is bounded.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/plc_connection.h"
#include "messaging/sorvik_app.h"
#include "monitored_connections.h"
#include "plc/plc.h"
#include "support/controller_process.h"
#include "support/temp_store.h"
#include "support/wait.h"

using namespace sorvik::core;

namespace {

using sorvik::bench::CDeliveries;
using sorvik::bench::Clock;
using sorvik::bench::kDeliveryBound;
using sorvik::bench::Milliseconds;
using sorvik::bench::RaiseDescriptorLimit;
using sorvik::bench::Register;
using sorvik::bench::ResidentKilobytes;
using sorvik::test::CControllerProcess;
using sorvik::test::CFakeSink;
using sorvik::test::CTempStore;
using sorvik::test::PortSettings;
using sorvik::test::ThreadCount;
using sorvik::test::WaitForThreadCount;

constexpr size_t kManyConnections = 500;

// A simulator, a store that points the component at it, and a PLC object.
struct CSimulator {
    explicit CSimulator(std::vector<std::string> args)
        : sim(std::move(args)), store(PortSettings(sim.Port())) {}

    IFeature* Connect(size_t = 0) {
        return sorvik::bench::Connect(plc, u"127.0.0.1\\PLC_1\\Tavix");
    }
    bool WaitForHeld(size_t count) const { return sim.WaitForHeld(count, kDeliveryBound); }
    void Change(const std::string& value) const { sim.Set("LED", "Run", value); }

    const bool raised = RaiseDescriptorLimit() > 0;
    CControllerProcess sim;
    CTempStore store;
    CIPlc plc{TheApp()};
};

// One watched connection, set up once for the single-connection benchmarks.
struct CWatchedConnection {
    const size_t threadsBefore = ThreadCount();
    CSimulator simulator{{"--long-poll-ms", "10000"}};
    CFakeSink sink;
    CDeliveries deliveries;
    IFeature* connection = nullptr;

    CWatchedConnection() {
        connection = simulator.Connect();
        deliveries.Watch(sink);
        if (connection != nullptr && !Register(connection, sink, u"LED")) {
            connection->Release();
            connection = nullptr;
        }
    }
    // The poller goes after the Disconnect has answered its poll; the sink must outlive it.
    ~CWatchedConnection() {
        if (connection != nullptr)
            connection->Release();
        WaitForThreadCount(threadsBefore, kDeliveryBound);
    }
};

CWatchedConnection& Watched() {
    static CWatchedConnection watched;
    return watched;
}

void BM_ChangeToSink(benchmark::State& state) {
    CWatchedConnection& watched = Watched();
    if (watched.connection == nullptr) {
        state.SkipWithError("no watched connection");
        return;
    }
    bool on = false;
    for (auto _ : state) {
        const size_t next = watched.deliveries.Count() + 1;
        watched.simulator.sim.Set("LED", "Run", (on = !on) ? "On" : "Off");
        if (!watched.deliveries.WaitFor(next)) {
            state.SkipWithError("the change did not arrive");
            break;
        }
    }
    watched.deliveries.TakeTimes();
}
BENCHMARK(BM_ChangeToSink)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The control-page exchange of the benchmark above, for a feature nobody watches.
void BM_ControlPageExchange(benchmark::State& state) {
    CWatchedConnection& watched = Watched();
    bool on = false;
    for (auto _ : state)
        watched.simulator.sim.Set("AutoStart", "Value", (on = !on) ? "On" : "Off");
}
BENCHMARK(BM_ControlPageExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetFeature(benchmark::State& state) {
    CWatchedConnection& watched = Watched();
    if (watched.connection == nullptr) {
        state.SkipWithError("no watched connection");
        return;
    }
    CStringHolder name(u"LED");
    for (auto _ : state) {
        if (sorvik::bench::GetFeature(watched.connection, name.Get()) != 0) {
            state.SkipWithError("GetFeature failed");
            break;
        }
    }
}
BENCHMARK(BM_GetFeature)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Many connections to one simulator, with HTTP threads enough for them.
struct CBusySimulator : CSimulator {
    CBusySimulator() : CSimulator({"--long-poll-ms", "60000", "--threads", "8"}) {}
};

void BM_FiveHundredConnections(benchmark::State& state) {
    for (auto _ : state) {
        sorvik::bench::CMonitored<CBusySimulator> many(kManyConnections);
        const double memoryBefore = ResidentKilobytes();
        const Clock::time_point start = Clock::now();
        if (!many.ConnectAll()) {
            state.SkipWithError("a Connect failed");
            break;
        }
        const Clock::time_point connected = Clock::now();
        if (!many.RegisterAll()) {
            state.SkipWithError("a registration failed");
            break;
        }
        const Clock::time_point registered = Clock::now();
        const double threads = static_cast<double>(ThreadCount() - many.ThreadsBefore());
        const double memory = (ResidentKilobytes() - memoryBefore) / kManyConnections;
        const std::vector<double> latencies = many.MeasuredChange();
        if (latencies.empty()) {
            state.SkipWithError("a change did not reach every sink");
            break;
        }
        state.counters["connect_all_ms"] = Milliseconds(connected - start);
        state.counters["register_all_ms"] = Milliseconds(registered - connected);
        state.counters["threads"] = threads;
        state.counters["rss_kB_per_connection"] = memory;
        state.counters["first_delivery_ms"] = latencies.front();
        state.counters["median_delivery_ms"] = latencies[latencies.size() / 2];
        state.counters["p95_delivery_ms"] = latencies[latencies.size() * 95 / 100];
        state.counters["last_delivery_ms"] = latencies.back();
        state.counters["spread_ms"] = latencies.back() - latencies.front();
    }
}
BENCHMARK(BM_FiveHundredConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
