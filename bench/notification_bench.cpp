// Change notification through the component against sorvik-controller on loopback: the time
// from a change posted to the simulator's control page until the sink's OnFeatureChanged, beside
// one control-page exchange alone and one GetFeature; and 500 connections with one registration
// each, with the threads and memory they take, the time to set them up, and how far apart the
// deliveries of one change to all of them land. Every wait is bounded.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/fake_sink.h"
#include "connection/plc_connection.h"
#include "plc/plc.h"
#include "support/controller_process.h"
#include "support/temp_store.h"
#include "support/wait.h"

namespace {

using sorvik::test::ControllerProcess;
using sorvik::test::FakeSink;
using sorvik::test::PortSettings;
using sorvik::test::TempStore;
using sorvik::test::ThreadCount;
using sorvik::test::WaitForThreadCount;
using Clock = std::chrono::steady_clock;

constexpr auto kDeliveryBound = std::chrono::seconds(30);
constexpr size_t kManyConnections = 500;

double Milliseconds(Clock::duration time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

// Resident memory of this process in kB.
double ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6));
    }
    return 0;
}

// Each connection holds a few descriptors while it polls; the simulator inherits the limit.
bool RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Counts the changes a set of sinks received and wakes whoever waits for a number of them.
class CDeliveries {
  public:
    void Arrived() {
        {
            std::lock_guard hold(m_lock);
            ++m_count;
            m_times.push_back(Clock::now());
        }
        m_changed.notify_all();
    }
    // False when count deliveries did not arrive within the bound.
    bool WaitFor(size_t count) {
        std::unique_lock hold(m_lock);
        return m_changed.wait_for(hold, kDeliveryBound, [&] { return m_count >= count; });
    }
    size_t Count() {
        std::lock_guard hold(m_lock);
        return m_count;
    }
    std::vector<Clock::time_point> TakeTimes() {
        std::lock_guard hold(m_lock);
        return std::exchange(m_times, {});
    }
    void Watch(FakeSink& sink) {
        sink.onChange = [this](LONG) { Arrived(); };
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_count = 0;
    std::vector<Clock::time_point> m_times;
};

// A simulator, a store that points the component at it, and a PLC object.
struct CSimulator {
    explicit CSimulator(std::vector<std::string> args)
        : sim(std::move(args)), store(PortSettings(sim.Port())) {}

    IFeature* Connect() {
        CStringHolder path(u"127.0.0.1\\PLC_1\\Tavix");
        IFeature* connection = nullptr;
        VARIANT names;
        VARIANT attributes;
        VariantInit(&names);
        VariantInit(&attributes);
        LONG result = -1;
        plc.Connect(path.Get(), &connection, &names, &attributes, &result);
        VariantClear(&names);
        VariantClear(&attributes);
        return result == 0 ? connection : nullptr;
    }

    const bool raised = RaiseDescriptorLimit();
    ControllerProcess sim;
    TempStore store;
    CIPlc plc;
};

bool Register(IFeature* connection, FakeSink& sink, const char16_t* feature) {
    CStringHolder name(feature);
    VARIANT cookie;
    VariantInit(&cookie);
    LONG id = 0;
    LONG result = -1;
    connection->RegisterFeature(&sink, name.Get(), cookie, &id, &result);
    return result == 0;
}

// One watched connection, set up once for the single-connection benchmarks.
struct CWatchedConnection {
    const size_t threadsBefore = ThreadCount();
    CSimulator simulator{{"--long-poll-ms", "10000"}};
    FakeSink sink;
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
        VARIANT names;
        VARIANT values;
        VariantInit(&names);
        VariantInit(&values);
        LONG result = -1;
        watched.connection->GetFeature(name.Get(), &names, &values, &result);
        VariantClear(&names);
        VariantClear(&values);
        if (result != 0) {
            state.SkipWithError("GetFeature failed");
            break;
        }
    }
}
BENCHMARK(BM_GetFeature)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Milliseconds from start to each arrival, sorted.
std::vector<double> Latencies(Clock::time_point start, const std::vector<Clock::time_point>& at) {
    std::vector<double> latencies;
    for (const Clock::time_point time : at)
        latencies.push_back(Milliseconds(time - start));
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

// Many connections at once, each with its own poller holding a long poll at the simulator.
class CManyConnections {
  public:
    explicit CManyConnections(size_t count) : m_sinks(count) {
        for (FakeSink& sink : m_sinks)
            m_deliveries.Watch(sink);
    }
    ~CManyConnections() {
        for (IFeature* connection : m_connections)
            connection->Release();
        WaitForThreadCount(m_threadsBefore, kDeliveryBound);
    }

    bool ConnectAll() {
        for (size_t i = 0; i < m_sinks.size(); ++i) {
            IFeature* connection = m_simulator.Connect();
            if (connection == nullptr)
                return false;
            m_connections.push_back(connection);
        }
        return true;
    }
    bool RegisterAll() {
        for (size_t i = 0; i < m_connections.size(); ++i) {
            if (!Register(m_connections[i], m_sinks[i], u"LED"))
                return false;
        }
        return m_simulator.sim.WaitForHeld(m_connections.size(), kDeliveryBound);
    }
    // One change, and the arrival of each delivery after it was posted, sorted.
    std::vector<double> ChangeOnce(const std::string& value) {
        m_deliveries.TakeTimes();
        const size_t next = m_deliveries.Count() + m_sinks.size();
        const Clock::time_point start = Clock::now();
        m_simulator.sim.Set("LED", "Run", value);
        if (!m_deliveries.WaitFor(next))
            return {};
        return Latencies(start, m_deliveries.TakeTimes());
    }

    size_t ThreadsBefore() const { return m_threadsBefore; }

  private:
    const size_t m_threadsBefore = ThreadCount();
    CSimulator m_simulator{{"--long-poll-ms", "60000", "--threads", "8"}};
    std::vector<FakeSink> m_sinks;
    CDeliveries m_deliveries;
    std::vector<IFeature*> m_connections;
};

void BM_FiveHundredConnections(benchmark::State& state) {
    for (auto _ : state) {
        CManyConnections many(kManyConnections);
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
        // The first answer after a registration is dropped and asked again, so the first change
        // is a warm-up and the second one is measured.
        const std::vector<double> warmUp = many.ChangeOnce("Off");
        const std::vector<double> latencies = many.ChangeOnce("On");
        if (warmUp.empty() || latencies.size() != kManyConnections) {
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
