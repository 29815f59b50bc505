// What every benchmark program shares: the clock and its milliseconds, the figures of a process
// that /proc gives, the open-files limit raised for many sockets, percentiles of sorted samples,
// and the main of a program that prints a table of its own after the benchmark's output.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sorvik::bench {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

// A figure of /proc/PID/status (kB for the memory lines), or 0; this process's without a pid.
inline double StatusFigure(const std::string& name, pid_t pid = 0) {
    std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                         "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return std::stod(line.substr(name.size() + 1));
    }
    return 0;
}

// User and system CPU seconds of a process so far, all its threads.
inline double CpuSeconds(pid_t pid) {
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

// Resident memory of this process in kB.
inline double ResidentKilobytes() {
    return StatusFigure("VmRSS");
}

// Raises the open-files limit to at least `wanted` where the system lets this process (the
// simulators it starts inherit it), else as far as the hard limit goes; the limit in force.
inline rlim_t RaiseDescriptorLimit(rlim_t wanted = 0) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (wanted > limit.rlim_max) {
        const rlimit higher{wanted, wanted};
        if (setrlimit(RLIMIT_NOFILE, &higher) == 0)
            return wanted;
    }
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// The value below which the given share of the sorted samples lies.
inline double Percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<size_t>(share * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// The main of Google Benchmark, then the program's table with the aims.
inline int RunThenPrint(int argc, char** argv, void (*printTable)()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}

}  // namespace sorvik::bench
