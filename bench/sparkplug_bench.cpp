// The gateway's two formats side by side at plant size: 1,000 watched controllers on loopback
// simulators, one change a second on every controller, through a local mosquitto to a subscriber
// of the bench's own, once with format = "json" and once with format = "sparkplug". Measured per
// row: each change's arrival after it was posted to the simulator (p50, p99), the bytes of a
// value message (topic and payload), and the gateway's CPU and RSS. Every wait is bounded.
#include <benchmark/benchmark.h>
#include <mqtt/async_client.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "child_process.h"
#include "loopback_plant.h"
#include "mosquitto_process.h"
#include "payload.h"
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

constexpr size_t kControllers = 1000;
constexpr size_t kPerAddress = 250;
constexpr std::uint32_t kConnectionCount = 128;
constexpr int kRounds = 20;
constexpr auto kStartBound = std::chrono::seconds(180);
constexpr auto kRoundBound = std::chrono::seconds(20);
const rlim_t kOpenFiles = sorvik::bench::RaiseDescriptorLimit(65536);

struct CFormat {
    const char* name;
    const char* configLines;
    const char* filter;
};
constexpr CFormat kFormats[] = {
    {"json", "", "sorvik/bench/+/LED"},
    {"sparkplug", "format = \"sparkplug\"\ngroup = \"plant\"\nnode = \"bench\"\n",
     "spBv1.0/plant/+/bench/+"},
};

// Whether a message carries Run at value: JSON by its text, Sparkplug B by decoding it (a birth
// or a data message of the device).
bool Carries(const CFormat& format, const std::string& payload, const std::string& value) {
    if (format.configLines[0] == '\0')
        return payload.find("{\"name\":\"Run\",\"value\":\"" + value + "\"}") != std::string::npos;
    sorvik::gateway::sparkplug::Payload decoded;
    if (!decoded.ParseFromString(payload))
        return false;
    return std::ranges::any_of(decoded.metrics(), [&](const auto& m) {
        return m.has_string_value() && m.string_value() == value;
    });
}

class CArrivals : private mqtt::callback {
  public:
    CArrivals(const CMosquittoProcess& broker, const CFormat& format)
        : m_format(format), m_client(broker.Uri(), "bench-subscriber") {
        m_client.set_callback(*this);
        m_client.connect(mqtt::connect_options_builder().clean_session(true).finalize())->wait();
        m_client.subscribe(format.filter, 1)->wait();
    }
    ~CArrivals() override {
        try {
            m_client.disconnect()->wait();
        } catch (const mqtt::exception&) {
        }
    }
    void Expect(const std::string& run) {
        const std::lock_guard lock(m_mutex);
        m_expected = run;
        m_times.clear();
    }
    std::optional<std::vector<Clock::time_point>> WaitFor(size_t count,
                                                          std::chrono::seconds bound) {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, bound, [&] { return m_times.size() >= count; }))
            return std::nullopt;
        return m_times;
    }
    double BytesPerMessage() const {
        const std::lock_guard lock(m_mutex);
        return m_counted ? static_cast<double>(m_bytes) / static_cast<double>(m_counted) : 0;
    }

  private:
    void message_arrived(mqtt::const_message_ptr message) override {
        const Clock::time_point now = Clock::now();
        {
            const std::lock_guard lock(m_mutex);
            if (m_expected.empty() || !Carries(m_format, message->get_payload(), m_expected))
                return;
            m_times.push_back(now);
            m_bytes += message->get_topic().size() + message->get_payload().size();
            ++m_counted;
        }
        m_arrived.notify_all();
    }

    const CFormat& m_format;
    mqtt::async_client m_client;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::string m_expected;
    std::vector<Clock::time_point> m_times;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_counted = 0;
};

std::string WriteConfig(const std::string& dir, const CMosquittoProcess& broker,
                        const CFormat& format) {
    const std::string path = dir + "/gateway.toml";
    std::ofstream out(path);
    out << "gateway = \"bench\"\nstate_dir = \"" << dir << "/state\"\nmodule = \""
        << SORVIK_MODULE_PATH << "\"\n"
        << format.configLines << "[broker]\nuri = \"" << broker.Uri() << "\"\n";
    const size_t addresses = (kControllers + kPerAddress - 1) / kPerAddress;
    for (size_t i = 0; i < kControllers; ++i)
        out << "[[controller]]\nname = \"c" << i << "\"\nhost = \""
            << CLoopbackPlant::Address(i % addresses)
            << "\"\ncontroller = \"PLC_1\"\nwatch = [\"LED\"]\n";
    return path;
}

struct CFigures {
    double p50 = 0, p99 = 0, bytes = 0, cpuPercent = 0, rssMb = 0;
    std::string failure;
};
std::vector<std::pair<const CFormat*, CFigures>> g_rows;

std::string Measure(const CFormat& format, CFigures& figures) {
    std::string pattern = "/tmp/sorvik-sparkplug-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern.data());
    const struct CRemove {
        std::string dir;
        ~CRemove() { std::filesystem::remove_all(dir); }
    } remove{dir};
    const size_t addresses = (kControllers + kPerAddress - 1) / kPerAddress;
    CLoopbackPlant plant(addresses, 4,
                         DwordLine("ConnectionCount", kConnectionCount) + "\n" +
                             DwordLine("ReconnectAttempt", 0) + "\n");
    CMosquittoProcess broker(dir + "/broker");
    if (!plant.Ready())
        return "the simulator did not start: " + plant.Error();
    if (!broker.Start())
        return "mosquitto did not start: " + broker.Error();
    CArrivals arrivals(broker, format);
    CChildProcess gateway({SORVIK_GATEWAY_PATH, "--config", WriteConfig(dir, broker, format)},
                          dir + "/gateway.log");
    arrivals.Expect("Off");
    plant.Change("Off");
    if (!arrivals.WaitFor(kControllers, kStartBound))
        return "not every controller's first value arrived:\n" + gateway.Log();
    std::vector<double> latencies;
    const double cpuBefore = CpuSeconds(gateway.Pid());
    const Clock::time_point measuring = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        const std::string run = round % 2 == 0 ? "On" : "Off";
        arrivals.Expect(run);
        const Clock::time_point posted = Clock::now();
        plant.Change(run);
        const auto times = arrivals.WaitFor(kControllers, kRoundBound);
        if (!times)
            return "round " + std::to_string(round) + ": not every change arrived";
        for (const Clock::time_point at : *times)
            latencies.push_back(Milliseconds(at - posted));
        std::this_thread::sleep_until(posted + std::chrono::seconds(1));
    }
    const double seconds = Milliseconds(Clock::now() - measuring) / 1000;
    figures.cpuPercent = 100 * (CpuSeconds(gateway.Pid()) - cpuBefore) / seconds;
    figures.rssMb = StatusFigure("VmRSS", gateway.Pid()) / 1024;
    figures.bytes = arrivals.BytesPerMessage();
    std::sort(latencies.begin(), latencies.end());
    figures.p50 = Percentile(latencies, 0.50);
    figures.p99 = Percentile(latencies, 0.99);
    return {};
}

void BM_GatewayFormat(benchmark::State& state) {
    const CFormat& format = kFormats[state.range(0)];
    state.SetLabel(format.name);
    for (auto _ : state) {
        CFigures figures;
        figures.failure = Measure(format, figures);
        g_rows.emplace_back(&format, figures);
        if (!figures.failure.empty()) {
            state.SkipWithError(figures.failure.c_str());
            break;
        }
        state.counters["p50_ms"] = figures.p50;
        state.counters["p99_ms"] = figures.p99;
        state.counters["bytes"] = figures.bytes;
    }
}
BENCHMARK(BM_GatewayFormat)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void PrintTable() {
    std::printf(
        "\ngateway formats: %zu controllers, one change a second on each, %d rounds (open "
        "files %llu)\n",
        kControllers, kRounds, static_cast<unsigned long long>(kOpenFiles));
    std::printf("%10s %8s %8s %8s %8s %8s\n", "format", "p50 ms", "p99 ms", "bytes", "CPU %",
                "RSS MB");
    for (const auto& [format, f] : g_rows) {
        if (!f.failure.empty())
            std::printf("%10s  failed: %s\n", format->name, f.failure.c_str());
        else
            std::printf("%10s %8.1f %8.1f %8.0f %8.1f %8.1f\n", format->name, f.p50, f.p99, f.bytes,
                        f.cpuPercent, f.rssMb);
    }
    std::printf("bytes: topic and payload of a value message as the subscriber got it\n");
}

}  // namespace

int main(int argc, char** argv) {
    return sorvik::bench::RunThenPrint(argc, argv, PrintTable);
}
