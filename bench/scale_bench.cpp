// A plant on one host: N monitored connections (one registration each, so one poller and one
// long poll each) to controllers spread over loopback addresses, one address per thousand
// connections, all served by sorvik-controller on one port. Measured per N: connecting and
// registering all, the threads, memory and descriptors they take, how long one change takes
// to reach every sink, and releasing all until the last poller has gone. A table with the aims
// follows the benchmark's own output. Every wait is bounded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "connection/plc_connection.h"
#include "loopback_plant.h"
#include "monitored_connections.h"
#include "support/wait.h"

using namespace sorvik::core;

namespace {

using sorvik::bench::Clock;
using sorvik::bench::CLoopbackPlant;
using sorvik::bench::CMonitored;
using sorvik::bench::Milliseconds;
using sorvik::bench::Percentile;
using sorvik::bench::RaiseDescriptorLimit;
using sorvik::bench::ResidentKilobytes;
using sorvik::test::DescriptorCount;
using sorvik::test::ThreadCount;

constexpr size_t kConnectionsPerAddress = 1000;
constexpr auto kReleaseBound = std::chrono::minutes(5);
// Sockets of the largest row, both ends in this process and the simulators, and headroom.
const rlim_t kOpenFiles = RaiseDescriptorLimit(65536);

struct CRow {
    size_t connections = 0;
    double connectMs = 0, registerMs = 0, threads = 0, kilobytes = 0, descriptors = 0;
    double p50 = 0, p99 = 0, max = 0, releaseMs = 0;
    std::string failure;
};
std::vector<CRow> g_rows;

// The steps of one row, in order; the first that fails names itself in the row.
void Measure(size_t count, CRow& row) {
    CMonitored<CLoopbackPlant> monitored(
        count, (count + kConnectionsPerAddress - 1) / kConnectionsPerAddress);
    if (!monitored.Controllers().Ready()) {
        row.failure = "the simulator did not start: " + monitored.Controllers().Error();
        return;
    }
    const double memoryBefore = ResidentKilobytes();
    const size_t descriptorsBefore = DescriptorCount();
    const Clock::time_point start = Clock::now();
    if (!monitored.ConnectAll()) {
        row.failure = "a Connect failed";
        return;
    }
    const Clock::time_point connected = Clock::now();
    if (!monitored.RegisterAll()) {
        row.failure = "a registration or its long poll failed";
        return;
    }
    row.connectMs = Milliseconds(connected - start);
    row.registerMs = Milliseconds(Clock::now() - connected);
    const auto perConnection = [count](double total) { return total / static_cast<double>(count); };
    row.threads = perConnection(static_cast<double>(ThreadCount() - monitored.ThreadsBefore()));
    row.kilobytes = perConnection(ResidentKilobytes() - memoryBefore);
    row.descriptors = perConnection(static_cast<double>(DescriptorCount() - descriptorsBefore));
    const std::vector<double> latencies = monitored.MeasuredChange();
    if (latencies.empty()) {
        row.failure = "a change did not reach every sink";
        return;
    }
    row.p50 = Percentile(latencies, 0.50);
    row.p99 = Percentile(latencies, 0.99);
    row.max = latencies.back();
    const Clock::time_point releasing = Clock::now();
    if (!monitored.ReleaseAll(kReleaseBound)) {
        row.failure = "the pollers did not all end after the release";
        return;
    }
    row.releaseMs = Milliseconds(Clock::now() - releasing);
}

void BM_MonitoredConnections(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        CRow row;
        row.connections = count;
        Measure(count, row);
        g_rows.push_back(row);
        if (!row.failure.empty()) {
            state.SkipWithError(row.failure.c_str());
            break;
        }
        state.counters["connect_all_ms"] = row.connectMs;
        state.counters["register_all_ms"] = row.registerMs;
        state.counters["threads_per_conn"] = row.threads;
        state.counters["rss_kB_per_conn"] = row.kilobytes;
        state.counters["fds_per_conn"] = row.descriptors;
        state.counters["p50_ms"] = row.p50;
        state.counters["p99_ms"] = row.p99;
        state.counters["max_ms"] = row.max;
        state.counters["release_all_ms"] = row.releaseMs;
    }
}
BENCHMARK(BM_MonitoredConnections)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A number from a file of /proc/sys, or 0.
unsigned long long SystemFigure(const char* path) {
    unsigned long long figure = 0;
    if (FILE* file = std::fopen(path, "r")) {
        if (std::fscanf(file, "%llu", &figure) != 1)
            figure = 0;
        std::fclose(file);
    }
    return figure;
}

void PrintTable() {
    rlimit processes{};
    getrlimit(RLIMIT_NPROC, &processes);
    std::printf("\nopen files %llu, processes %llu, threads-max %llu, pid_max %llu\n",
                static_cast<unsigned long long>(kOpenFiles),
                static_cast<unsigned long long>(processes.rlim_cur),
                SystemFigure("/proc/sys/kernel/threads-max"),
                SystemFigure("/proc/sys/kernel/pid_max"));
    std::printf("%8s %10s %10s %8s %9s %7s %8s %8s %8s %10s %13s\n", "conns", "connect", "register",
                "thr/conn", "kB/conn", "fd/conn", "p50 ms", "p99 ms", "max ms", "release",
                "release/conn");
    for (const CRow& row : g_rows) {
        if (!row.failure.empty()) {
            std::printf("%8zu  failed: %s\n", row.connections, row.failure.c_str());
            continue;
        }
        std::printf("%8zu %8.0fms %8.0fms %8.2f %9.1f %7.3f %8.1f %8.1f %8.1f %8.0fms %10.3fms\n",
                    row.connections, row.connectMs, row.registerMs, row.threads, row.kilobytes,
                    row.descriptors, row.p50, row.p99, row.max, row.releaseMs,
                    row.releaseMs / static_cast<double>(row.connections));
    }
    std::printf("%8s %10s %10s %8s %9s %7s %8s %8s %8s %10s %13s\n", "aim", "", "", "", "<= 100",
                "<= 1", "", "<= 100", "", "", "flat in N");
}

}  // namespace

int main(int argc, char** argv) {
    return sorvik::bench::RunThenPrint(argc, argv, PrintTable);
}
