// The gateway at plant size: 100, 1,000 and 4,000 watched controllers on loopback simulators
// (several addresses 127.0.0.x, none with more controllers than the component's connection cap
// lets it reach at once), one change a second on every controller, through a local mosquitto to
// a QoS 1 subscriber of our own. Measured per row: each change's arrival at the subscriber after
// it was posted to the simulator (p50, p99), split at the time stamp the gateway gave it, and
// the gateway's CPU, RSS and threads. Beside each row its yardstick: as many QoS 1 messages
// published at once by a client of the bench's own straight to the broker, to the same
// subscriber. Then a soak: 1,000 controllers and 1,000 changes each, one round after the other,
// and the gateway's RSS after the first 100 and at the end.
// Every wait is bounded; the whole run takes a few minutes.
#include <benchmark/benchmark.h>
#include <mqtt/async_client.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "child_process.h"
#include "loopback_plant.h"
#include "mosquitto_process.h"
#include "support/temp_store.h"

namespace {

using sorvik::bench::Clock;
using sorvik::bench::CLoopbackPlant;
using sorvik::bench::CpuSeconds;
using sorvik::bench::Milliseconds;
using sorvik::bench::Percentile;
using sorvik::bench::StatusFigure;
using sorvik::test::CChildProcess;
using sorvik::test::CMosquittoProcess;
using sorvik::test::DwordLine;

// 2 x 128 connections per server: room for each address's long polls and the reads beside them.
constexpr size_t kPerAddress = 250;
// Tied to kPerAddress: 250 controllers stay below 2 x 128 = 256 connections. Lowering this one
// alone would break that margin.
constexpr std::uint32_t kConnectionCount = 128;
constexpr int kRounds = 20;  // one change a second on every controller
constexpr int kSoakChanges = 1000;
constexpr int kSoakFirst = 100;
constexpr size_t kSoakControllers = 1000;
// Far longer than a round's bound, because the first change is complete only once every controller
// has been registered.
constexpr auto kStartBound = std::chrono::seconds(180);
constexpr auto kRoundBound = std::chrono::seconds(20);
// Initialised before main, so the limit is already raised when the simulators, the broker and the
// gateway are started and inherit it.
const rlim_t kOpenFiles = sorvik::bench::RaiseDescriptorLimit(65536);

// The two members belong to different clocks: at is steady time, stamp is wall time as text.
// Neither can be subtracted from the other, which is why a round notes its posting time on both.
struct CStampedArrival {
    Clock::time_point at;
    std::string stamp;  // the gateway's "ts", when it took the change from the controller
};

// The wall clock time of an RFC 3339 UTC stamp with milliseconds.
std::chrono::system_clock::time_point FromStamp(const std::string& stamp) {
    // Zeroed first because strptime fills only the fields its format names, and timegm reads the
    // rest.
    std::tm fields{};
    strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
    // timegm takes the fields as UTC, where mktime would apply the local zone. In
    // YYYY-MM-DDTHH:MM:SS.mmm the dot is at index 19 and the milliseconds at 20 to 22, so .250
    // adds 250 ms. The stamp must be that long: substr or stoi throws on a shorter one.
    return std::chrono::system_clock::from_time_t(timegm(&fields)) +
           std::chrono::milliseconds(std::stoi(stamp.substr(20, 3)));
}

// Matched as plain text inside the payload, so spacing and key order must equal what the gateway
// writes; otherwise no arrival counts and the waits run into their bounds. The yardstick builds
// its own payload from it too.
std::string RunAttribute(const std::string& run) {
    return "{\"name\":\"Run\",\"value\":\"" + run + "\"}";
}

// The arrivals of the value messages that carry the value a round expects.
class CLedArrivals : private mqtt::callback {
  public:
    // The callback is set before connecting so that no message finds it missing. Waiting for the
    // subscription means that whatever is published after construction reaches this client. A
    // failed connect or subscribe throws out of the constructor.
    explicit CLedArrivals(const CMosquittoProcess& broker)
        : m_client(broker.Uri(), "bench-subscriber") {
        m_client.set_callback(*this);
        m_client.connect(mqtt::connect_options_builder().clean_session(true).finalize())->wait();
        m_client.subscribe("sorvik/bench/+/LED", 1)->wait();
    }
    // A disconnect that fails, say because the broker is gone, must not throw out of a destructor,
    // which would end the program.
    ~CLedArrivals() override {
        try {
            m_client.disconnect()->wait();
        } catch (const mqtt::exception&) {
        }
    }

    // From now on only messages with Run at this value count.
    void Expect(const std::string& run) {
        // The expected text and the list change under one lock, so a late message of the previous
        // round is either cleared here or no longer matches. Call this before posting the change,
        // never after.
        const std::lock_guard lock(m_mutex);
        m_expected = RunAttribute(run);
        m_times.clear();
    }
    std::optional<std::vector<CStampedArrival>> WaitFor(size_t count, std::chrono::seconds bound) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before sleeping, so arrivals that came in between Expect and
        // this call count too. Nothing is returned when the bound passes first, however many have
        // arrived.
        if (!m_arrived.wait_for(lock, bound, [&] { return m_times.size() >= count; }))
            return std::nullopt;
        return m_times;
    }

  private:
    // Runs on the MQTT library's thread. The time is taken first, so that neither the wait for the
    // lock nor the search in the payload adds to the latency.
    void message_arrived(mqtt::const_message_ptr message) override {
        const Clock::time_point now = Clock::now();
        {
            const std::lock_guard lock(m_mutex);
            const std::string& payload = message->get_payload_str();
            // The empty check matters: find of an empty text succeeds at 0, and every message
            // before the first Expect would count.
            if (m_expected.empty() || payload.find(m_expected) == std::string::npos)
                return;
            const size_t ts = payload.find("\"ts\":\"");
            // The key with its quotes and colon is 6 characters long, and the 23 after it are the
            // stamp down to the millisecond, without the zone. Yardstick messages have no stamp
            // and keep it empty.
            m_times.push_back({now, ts == std::string::npos ? "" : payload.substr(ts + 6, 23)});
        }
        m_arrived.notify_all();
    }

    mqtt::async_client m_client;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::string m_expected;
    std::vector<CStampedArrival> m_times;
};

// Rounds up: 100 controllers need 1 address, 1,000 need (1000 + 249) / 250 = 4, and 4,000 need 16.
size_t Addresses(size_t controllers) {
    return (controllers + kPerAddress - 1) / kPerAddress;
}

std::string WriteConfig(const std::string& dir, const CMosquittoProcess& broker,
                        size_t controllers) {
    const std::string path = dir + "/gateway.toml";
    std::ofstream out(path);
    out << "gateway = \"bench\"\nstate_dir = \"" << dir << "/state\"\nmodule = \""
        << SORVIK_MODULE_PATH << "\"\n[broker]\nuri = \"" << broker.Uri() << "\"\n";
    const size_t addresses = Addresses(controllers);
    // Controllers are dealt out in turn: with 1,000 on 4 addresses, c0 to c3 take one each and c4
    // returns to the first, which gives 250 per address.
    for (size_t i = 0; i < controllers; ++i)
        out << "[[controller]]\nname = \"c" << i << "\"\nhost = \""
            << CLoopbackPlant::Address(i % addresses)
            << "\"\ncontroller = \"PLC_1\"\nwatch = [\"LED\"]\n";
    return path;
}

// Milliseconds from start to each arrival, sorted.
std::vector<double> Latencies(Clock::time_point start,
                              const std::vector<CStampedArrival>& arrivals) {
    std::vector<double> out;
    for (const CStampedArrival& a : arrivals)
        out.push_back(Milliseconds(a.at - start));
    // Percentile picks by rank and relies on this order.
    std::sort(out.begin(), out.end());
    return out;
}

// The yardstick: count QoS 1 messages at once from a client of our own, straight to the broker.
std::optional<std::vector<double>> BrokerAlone(const CMosquittoProcess& broker,
                                               CLedArrivals& arrivals, size_t count) {
    // Both the client's buffer and the in-flight window are set to count, so that the whole burst
    // can be outstanding at once instead of being held back by the library's defaults.
    mqtt::async_client publisher(broker.Uri(), "bench-publisher",
                                 mqtt::create_options(MQTTVERSION_3_1_1, static_cast<int>(count)));
    publisher
        .connect(mqtt::connect_options_builder()
                     .clean_session(true)
                     .max_inflight(static_cast<int>(count))
                     .finalize())
        ->wait();
    const std::string payload = "{\"attributes\":[" + RunAttribute("Yard") + "]}";
    arrivals.Expect("Yard");
    // One start for the whole burst, as in a gateway round: a message published late in the loop
    // also carries the time spent on those before it.
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < count; ++i)
        publisher.publish("sorvik/bench/y" + std::to_string(i) + "/LED", payload, 1, false);
    const auto times = arrivals.WaitFor(count, kRoundBound);
    // Disconnects before looking at the result, so the publisher is closed after a timeout as
    // well.
    publisher.disconnect()->wait();
    if (!times)
        return std::nullopt;
    return Latencies(start, *times);
}

// A simulator on enough addresses, the store, a broker, the subscriber and the gateway.
class CPlantWithGateway {
  public:
    // The subscriber is in place before the gateway starts, so no first value can slip past it.
    // Members are destroyed in reverse order: the gateway stops first, then the subscriber, the
    // broker and the simulators it depended on. An early return leaves both optionals empty.
    CPlantWithGateway(const std::string& dir, size_t controllers)
        : m_controllers(controllers),
          m_plant(Addresses(controllers), 4,
                  DwordLine("ConnectionCount", kConnectionCount) + "\n" +
                      DwordLine("ReconnectAttempt", 0) + "\n"),
          m_broker(dir + "/broker") {
        if (!m_plant.Ready() || !m_broker.Start())
            return;
        m_arrivals.emplace(m_broker);
        m_gateway.emplace(std::vector<std::string>{SORVIK_GATEWAY_PATH, "--config",
                                                   WriteConfig(dir, m_broker, controllers)},
                          dir + "/gateway.log");
    }

    // Must be empty before any other method is used, since those dereference the optionals. The
    // simulator is asked first because the constructor does not try the broker without it.
    std::string Failure() const {
        if (!m_plant.Ready())
            return "the simulator did not start: " + m_plant.Error();
        return m_gateway ? "" : "mosquitto did not start: " + m_broker.Error();
    }
    // The first value of each controller comes with the first change after its registration.
    bool Started() { return Change("Off", kStartBound).has_value(); }
    std::optional<std::vector<CStampedArrival>> Change(const std::string& run,
                                                       std::chrono::seconds bound = kRoundBound) {
        // Expect comes before the change is posted; the other way round, quick arrivals would be
        // dropped or cleared and the wait would time out.
        m_arrivals->Expect(run);
        m_plant.Change(run);
        return m_arrivals->WaitFor(m_controllers, bound);
    }
    pid_t Pid() const { return m_gateway->Pid(); }
    std::string Log() const { return m_gateway->Log(); }
    const CMosquittoProcess& Broker() const { return m_broker; }
    CLedArrivals& CSubscriber() { return *m_arrivals; }

  private:
    size_t m_controllers;
    CLoopbackPlant m_plant;
    CMosquittoProcess m_broker;
    std::optional<CLedArrivals> m_arrivals;
    std::optional<CChildProcess> m_gateway;
};

// A folder of the run's own, removed at its end.
class CTempDir {
  public:
    CTempDir() {
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer of
        // our own.
        std::string pattern = "/tmp/sorvik-gateway-bench-XXXXXX";
        m_path = mkdtemp(pattern.data());
    }
    ~CTempDir() { std::filesystem::remove_all(m_path); }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

// Times are in milliseconds. An empty failure marks a complete row; otherwise the figures may be
// partly filled and only the failure is printed.
struct CGatewayFigures {
    size_t controllers = 0;
    double p50 = 0, p99 = 0, max = 0, gatewayP50 = 0, gatewayP99 = 0, cpuPercent = 0, rssMb = 0,
           peakRssMb = 0, threads = 0, startMs = 0, brokerP50 = 0, brokerP99 = 0;
    size_t changes = 0;
    std::string failure;
};
std::vector<CGatewayFigures> g_rows;

// Starts out as a failure, so that a run whose filter leaves out the soak prints "not run" instead
// of dividing zero by zero.
struct CSoakFigures {
    double firstMb = 0, endMb = 0, threads = 0;
    std::string failure = "not run";
};
CSoakFigures g_soak;

// The rounds of one row; the first failure says so.
std::string Rounds(CPlantWithGateway& run, CGatewayFigures& figures) {
    std::vector<double> latencies;
    std::vector<double> toGateway;
    // Read after the start-up has finished, so that registering the controllers does not count
    // towards the CPU share.
    const double cpuBefore = CpuSeconds(run.Pid());
    const Clock::time_point measuring = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point posted = Clock::now();
        const auto postedWall = std::chrono::system_clock::now();
        // Started left the value at Off, so round 0 posts On and each later round flips it.
        // Posting the same value twice would be no change to report.
        const auto times = run.Change(round % 2 == 0 ? "On" : "Off");
        if (!times)
            return "round " + std::to_string(round) + ": not every change arrived";
        for (const CStampedArrival& arrival : *times) {
            latencies.push_back(Milliseconds(arrival.at - posted));
            if (!arrival.stamp.empty())
                toGateway.push_back(Milliseconds(FromStamp(arrival.stamp) - postedWall));
        }
        // Keeps the pace of one change a second: a round done in 300 ms sleeps 700 ms, while one
        // that took longer than a second goes straight on to the next.
        std::this_thread::sleep_until(posted + std::chrono::seconds(1));
    }
    // Includes the sleeps, so the share is over wall time: 2 CPU seconds in 20 give 10 %. With
    // several threads busy it can pass 100.
    const double seconds = Milliseconds(Clock::now() - measuring) / 1000;
    figures.cpuPercent = 100 * (CpuSeconds(run.Pid()) - cpuBefore) / seconds;
    figures.rssMb = StatusFigure("VmRSS", run.Pid()) / 1024;
    // The peak covers the whole life of the process, start-up included, whereas VmRSS above is the
    // state after the last round.
    figures.peakRssMb = StatusFigure("VmHWM", run.Pid()) / 1024;
    figures.threads = StatusFigure("Threads", run.Pid());
    std::sort(latencies.begin(), latencies.end());
    figures.changes = latencies.size();
    // With 100 controllers and 20 rounds there are 2,000 samples, and p99 is the 1,980th of them
    // in order.
    figures.p50 = Percentile(latencies, 0.50);
    figures.p99 = Percentile(latencies, 0.99);
    figures.max = latencies.back();
    std::sort(toGateway.begin(), toGateway.end());
    figures.gatewayP50 = Percentile(toGateway, 0.50);
    figures.gatewayP99 = Percentile(toGateway, 0.99);
    return {};
}

std::string Measure(CGatewayFigures& figures) {
    // Declared before the plant so that it is destroyed after it: the folder goes only when the
    // processes writing into it have been stopped.
    const CTempDir dir;
    CPlantWithGateway run(dir.Path(), figures.controllers);
    if (!run.Failure().empty())
        return run.Failure();
    // Taken after the plant's constructor, so startMs runs from there to the last controller's
    // first value.
    const Clock::time_point start = Clock::now();
    if (!run.Started())
        return "not every controller's first value arrived:\n" + run.Log();
    figures.startMs = Milliseconds(Clock::now() - start);
    if (std::string failure = Rounds(run, figures); !failure.empty())
        return failure;
    // Runs last, through the same broker and subscriber and with as many messages as one round
    // has, so that the difference between the two is the path through the simulators and the
    // gateway.
    const auto yardstick = BrokerAlone(run.Broker(), run.CSubscriber(), figures.controllers);
    if (!yardstick)
        return "the yardstick's messages did not all arrive";
    figures.brokerP50 = Percentile(*yardstick, 0.50);
    figures.brokerP99 = Percentile(*yardstick, 0.99);
    return {};
}

std::string Soak(CSoakFigures& soak) {
    const CTempDir dir;
    CPlantWithGateway run(dir.Path(), kSoakControllers);
    if (!run.Failure().empty())
        return run.Failure();
    if (!run.Started())
        return "not every controller's first value arrived:\n" + run.Log();
    // No pause here, unlike in Rounds: the next change is posted as soon as the last one has
    // arrived everywhere. Odd changes are On, so the first one differs from the Off of the start.
    for (int change = 1; change <= kSoakChanges; ++change) {
        if (!run.Change(change % 2 ? "On" : "Off"))
            return "change " + std::to_string(change) + ": not every change arrived";
        // The baseline is taken after 100 changes rather than at the start, so that memory taken
        // while warming up does not look like growth.
        if (change == kSoakFirst)
            soak.firstMb = StatusFigure("VmRSS", run.Pid()) / 1024;
    }
    soak.endMb = StatusFigure("VmRSS", run.Pid()) / 1024;
    soak.threads = StatusFigure("Threads", run.Pid());
    return {};
}

void BM_Gateway(benchmark::State& state) {
    for (auto _ : state) {
        CGatewayFigures figures;
        figures.controllers = static_cast<size_t>(state.range(0));
        figures.failure = Measure(figures);
        // Stored before the failure is checked, so a failed size still gets its line in the table.
        g_rows.push_back(figures);
        if (!figures.failure.empty()) {
            state.SkipWithError(figures.failure.c_str());
            break;
        }
        state.counters["p50_ms"] = figures.p50;
        state.counters["p99_ms"] = figures.p99;
        state.counters["rss_MB"] = figures.rssMb;
        state.counters["threads"] = figures.threads;
    }
}
// One iteration each, since a single one already holds the start, 20 rounds and the yardstick; the
// library would otherwise choose the count itself.
BENCHMARK(BM_Gateway)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_GatewaySoak(benchmark::State& state) {
    for (auto _ : state) {
        // An empty text on success also replaces the initial "not run".
        g_soak.failure = Soak(g_soak);
        if (!g_soak.failure.empty()) {
            state.SkipWithError(g_soak.failure.c_str());
            break;
        }
        state.counters["rss_first_MB"] = g_soak.firstMb;
        state.counters["rss_end_MB"] = g_soak.endMb;
    }
}
BENCHMARK(BM_GatewaySoak)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintRow(const CGatewayFigures& f) {
    if (!f.failure.empty()) {
        std::printf("%8zu  failed: %s\n", f.controllers, f.failure.c_str());
        return;
    }
    // Twelve columns of width 8, in the order of the headings in PrintTable; a new figure has to
    // be added in both places.
    std::printf("%8zu %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.0f %8.1f %8.1f\n",
                f.controllers, f.p50, f.p99, f.max, f.gatewayP50, f.gatewayP99, f.cpuPercent,
                f.rssMb, f.peakRssMb, f.threads, f.brokerP50, f.brokerP99);
}

void PrintTable() {
    std::printf(
        "\ngateway: one change a second on every controller, %d rounds, up to %zu per "
        "address, ConnectionCount %u (open files %llu)\n",
        kRounds, kPerAddress, kConnectionCount, static_cast<unsigned long long>(kOpenFiles));
    std::printf("%8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "p50 ms", "p99 ms",
                "max ms", "stamp50", "stamp99", "CPU %", "RSS MB", "peak MB", "threads", "broker50",
                "broker99");
    std::printf("%8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "ctrls", "", "", "", "", "",
                "", "", "", "", "(yardstick: the broker alone)", "");
    for (const CGatewayFigures& f : g_rows)
        PrintRow(f);
    // The aims stand under p99, RSS and threads, and hold for the row of 1,000 controllers.
    std::printf("%8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "aim 1000", "", "<= 50", "", "", "",
                "", "<= 150", "", "<= N+32");
    std::printf("stamp: posted to the simulator until the gateway's time stamp (ms resolution)\n");
    if (!g_soak.failure.empty()) {
        std::printf("\ngateway soak: failed: %s\n", g_soak.failure.c_str());
        return;
    }
    // The growth is relative to the first reading: 100 MB rising to 105 MB prints +5.0 %.
    std::printf(
        "\ngateway soak: %zu controllers, %d changes each: RSS %.1f MB after %d, %.1f MB "
        "at the end (%+.1f %%, aim within 10 %%), threads %.0f\n",
        kSoakControllers, kSoakChanges, g_soak.firstMb, kSoakFirst, g_soak.endMb,
        100 * (g_soak.endMb / g_soak.firstMb - 1), g_soak.threads);
}

}  // namespace

// The table follows once all benchmarks have filled g_rows and g_soak; an unrecognised argument
// ends the program with 1 before anything runs.
int main(int argc, char** argv) {
    return sorvik::bench::RunThenPrint(argc, argv, PrintTable);
}
