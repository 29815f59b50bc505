// The gateway at plant size: 1,000 watched controllers on one simulator, one change a second on
// the controller they all watch (so 1,000 changes a second through the gateway), through a local
// mosquitto to a subscriber of our own. Measured: each change's arrival at the subscriber after
// it was posted to the simulator (p50, p99), split at the time stamp the gateway gave it, and the
// gateway's CPU, RSS and threads while it runs.
// Every wait is bounded; the run takes about a minute.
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
#include "mosquitto_process.h"
#include "support/controller_process.h"
#include "support/temp_store.h"

namespace {

using sorvik::bench::Clock;
using sorvik::bench::Milliseconds;
using sorvik::bench::Percentile;
using sorvik::bench::StatusFigure;
using sorvik::test::ChildProcess;
using sorvik::test::ControllerProcess;
using sorvik::test::DwordLine;
using sorvik::test::MosquittoProcess;
using sorvik::test::PortSettings;
using sorvik::test::TempStore;

constexpr size_t kControllers = 1000;
constexpr int kRounds = 40;  // one change a second on every controller
constexpr auto kStartBound = std::chrono::seconds(120);
constexpr auto kRoundBound = std::chrono::seconds(10);
const rlim_t kOpenFiles = sorvik::bench::RaiseDescriptorLimit(65536);

struct Arrival {
    Clock::time_point at;
    std::string stamp;  // the gateway's "ts", when it took the change from the controller
};

// The wall clock time of an RFC 3339 UTC stamp with milliseconds.
std::chrono::system_clock::time_point FromStamp(const std::string& stamp) {
    std::tm fields{};
    strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
    return std::chrono::system_clock::from_time_t(timegm(&fields)) +
           std::chrono::milliseconds(std::stoi(stamp.substr(20, 3)));
}

// The arrivals of the value messages that carry the value a round expects.
class Arrivals : private mqtt::callback {
  public:
    explicit Arrivals(const MosquittoProcess& broker) : m_client(broker.Uri(), "bench-subscriber") {
        m_client.set_callback(*this);
        m_client.connect(mqtt::connect_options_builder().clean_session(true).finalize())->wait();
        m_client.subscribe("sorvik/bench/+/LED", 1)->wait();
    }
    ~Arrivals() override {
        try {
            m_client.disconnect()->wait();
        } catch (const mqtt::exception&) {
        }
    }

    // From now on only messages with Run at this value count.
    void Expect(const std::string& run) {
        const std::lock_guard lock(m_mutex);
        m_expected = "{\"name\":\"Run\",\"value\":\"" + run + "\"}";
        m_times.clear();
    }
    std::optional<std::vector<Arrival>> WaitFor(size_t count, std::chrono::seconds bound) {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, bound, [&] { return m_times.size() >= count; }))
            return std::nullopt;
        return m_times;
    }

  private:
    void message_arrived(mqtt::const_message_ptr message) override {
        const Clock::time_point now = Clock::now();
        {
            const std::lock_guard lock(m_mutex);
            if (m_expected.empty() ||
                message->get_payload_str().find(m_expected) == std::string::npos)
                return;
            const std::string& payload = message->get_payload_str();
            const size_t ts = payload.find("\"ts\":\"");
            m_times.push_back({now, ts == std::string::npos ? "" : payload.substr(ts + 6, 23)});
        }
        m_arrived.notify_all();
    }

    mqtt::async_client m_client;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::string m_expected;
    std::vector<Arrival> m_times;
};

// User and system CPU seconds of a process so far.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string WriteConfig(const std::string& dir, const MosquittoProcess& broker) {
    const std::string path = dir + "/gateway.toml";
    std::ofstream out(path);
    out << "gateway = \"bench\"\nstate_dir = \"" << dir << "/state\"\nmodule = \""
        << SORVIK_MODULE_PATH << "\"\n[broker]\nuri = \"" << broker.Uri() << "\"\n";
    for (size_t i = 0; i < kControllers; ++i)
        out << "[[controller]]\nname = \"c" << i
            << "\"\nhost = \"127.0.0.1\"\ncontroller = \"PLC_1\"\nwatch = [\"LED\"]\n";
    return path;
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0, gatewayP50 = 0, gatewayP99 = 0, cpuPercent = 0, rssMb = 0,
           peakRssMb = 0, threads = 0;
    double startMs = 0;
    size_t changes = 0;
};

// The steps in order; the first that fails says so.
std::string Measure(Figures& figures) {
    std::string pattern = "/tmp/sorvik-gateway-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern.data());
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    ControllerProcess sim({"--long-poll-ms", "120000", "--threads", "4"});
    if (!sim.Running())
        return "the simulator did not start: " + sim.Error();
    // Every monitored connection holds one of the server's connections for its long poll.
    const TempStore store(PortSettings(sim.Port(), {DwordLine("ConnectionCount", 2 * kControllers),
                                                    DwordLine("ReconnectAttempt", 0)}));
    MosquittoProcess broker(dir + "/broker");
    if (!broker.Start())
        return "mosquitto did not start: " + broker.Error();
    Arrivals arrivals(broker);
    const Clock::time_point start = Clock::now();
    ChildProcess gateway({SORVIK_GATEWAY_PATH, "--config", WriteConfig(dir, broker)},
                         dir + "/gateway.log");
    // The first value of each controller comes with the first change after its registration.
    arrivals.Expect("Off");
    sim.Set("LED", "Run", "Off");
    if (!arrivals.WaitFor(kControllers, kStartBound))
        return "not every controller's first value arrived:\n" + gateway.Log();
    figures.startMs = Milliseconds(Clock::now() - start);
    const double cpuBefore = CpuSeconds(gateway.Pid());
    const Clock::time_point measuring = Clock::now();
    std::vector<double> latencies;
    std::vector<double> toGateway;
    for (int round = 0; round < kRounds; ++round) {
        const char* run = round % 2 == 0 ? "On" : "Off";
        arrivals.Expect(run);
        const Clock::time_point posted = Clock::now();
        const auto postedWall = std::chrono::system_clock::now();
        sim.Set("LED", "Run", run);
        const auto times = arrivals.WaitFor(kControllers, kRoundBound);
        if (!times)
            return "round " + std::to_string(round) + ": not every change arrived";
        for (const Arrival& arrival : *times) {
            latencies.push_back(Milliseconds(arrival.at - posted));
            if (!arrival.stamp.empty())
                toGateway.push_back(Milliseconds(FromStamp(arrival.stamp) - postedWall));
        }
        std::this_thread::sleep_until(posted + std::chrono::seconds(1));
    }
    const double seconds = Milliseconds(Clock::now() - measuring) / 1000;
    figures.cpuPercent = 100 * (CpuSeconds(gateway.Pid()) - cpuBefore) / seconds;
    figures.rssMb = StatusFigure("VmRSS", gateway.Pid()) / 1024;
    figures.peakRssMb = StatusFigure("VmHWM", gateway.Pid()) / 1024;
    figures.threads = StatusFigure("Threads", gateway.Pid());
    std::sort(latencies.begin(), latencies.end());
    figures.changes = latencies.size();
    figures.p50 = Percentile(latencies, 0.50);
    figures.p99 = Percentile(latencies, 0.99);
    figures.max = latencies.back();
    std::sort(toGateway.begin(), toGateway.end());
    figures.gatewayP50 = Percentile(toGateway, 0.50);
    figures.gatewayP99 = Percentile(toGateway, 0.99);
    return {};
}

Figures g_figures;
std::string g_failure = "not run";

void BM_Gateway(benchmark::State& state) {
    for (auto _ : state) {
        g_failure = Measure(g_figures);
        if (!g_failure.empty()) {
            state.SkipWithError(g_failure.c_str());
            break;
        }
        state.counters["p50_ms"] = g_figures.p50;
        state.counters["p99_ms"] = g_figures.p99;
        state.counters["cpu_percent"] = g_figures.cpuPercent;
        state.counters["rss_MB"] = g_figures.rssMb;
    }
}
BENCHMARK(BM_Gateway)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintTable() {
    if (!g_failure.empty()) {
        std::printf("\ngateway, %zu controllers: failed: %s\n", kControllers, g_failure.c_str());
        return;
    }
    const Figures& f = g_figures;
    std::printf(
        "\ngateway, %zu controllers, %zu changes at %zu/s (open files %llu), all up in %.0f ms\n",
        kControllers, f.changes, kControllers, static_cast<unsigned long long>(kOpenFiles),
        f.startMs);
    std::printf("%8s %8s %8s %8s %8s %9s %8s\n", "", "p50 ms", "p99 ms", "max ms", "CPU %",
                "RSS MB", "peak MB");
    std::printf("%8s %8.1f %8.1f %8.1f %8.1f %9.1f %8.1f  threads %.0f\n", "gateway", f.p50, f.p99,
                f.max, f.cpuPercent, f.rssMb, f.peakRssMb, f.threads);
    std::printf("%8s %8.1f %8.1f  (the gateway's time stamp, ms resolution)\n", "to stamp",
                f.gatewayP50, f.gatewayP99);
    std::printf("%8s %8s %8s %8s %8s %9s\n", "aim", "", "<= 100", "", "", "<= 250");
}

}  // namespace

int main(int argc, char** argv) {
    return sorvik::bench::RunThenPrint(argc, argv, PrintTable);
}
