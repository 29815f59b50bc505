// A host's memory over a long run: 1,000 connections of the client library, each watching one
// feature (so one poller and one long poll each), to controllers on loopback, and 1,000 changes
// that each reach every watch, one after the other. Measured: the resident memory after the first
// 100 changes and at the end, and what malloc says it holds (in use, free in its arenas, the
// arenas' count), so that a growth can be told apart as memory held by the program or kept by the
// allocator. The host keeps glibc's own arenas (MALLOC_ARENA_MAX in the environment sets them):
// the yardstick of the gateway's soak, which keeps two. Every wait is bounded.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sorvik/client.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_plant.h"
#include "monitored_connections.h"

namespace {

using sorvik::bench::CLoopbackPlant;
using sorvik::bench::ResidentKilobytes;

constexpr size_t kConnections = 1000;
constexpr size_t kAddresses = 2;
constexpr int kChanges = 1000;
constexpr int kFirst = 100;
constexpr int kMiddle = 550;  // between the two: a growth that levels off shows here
const rlim_t kOpenFiles = sorvik::bench::RaiseDescriptorLimit(65536);

struct CMemory {
    double rssKb = 0, inUseKb = 0, freeKb = 0, mappedKb = 0;
    int arenas = 0;
};

// The count of arenas is the one figure mallinfo2 lacks: malloc_info's XML has a <heap> each.
int ArenaCount() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    malloc_info(0, out);
    std::fclose(out);
    int count = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at)
        ++count;
    std::free(text);
    return count;
}

CMemory Now() {
    const struct mallinfo2 info = mallinfo2();
    return {ResidentKilobytes(), static_cast<double>(info.uordblks) / 1024,
            static_cast<double>(info.fordblks) / 1024, static_cast<double>(info.hblkhd) / 1024,
            ArenaCount()};
}

struct CSoak {
    CMemory start, first, middle, end;
    std::string failure;
};
CSoak g_soak;

// The deliveries that carry the value of the change under way.
class CChangeArrivals {
  public:
    void Expect(const std::string& run) {
        const std::lock_guard lock(m_mutex);
        m_expected = run;
        m_count = 0;
    }
    void Arrived(const sorvik::Change& change) {
        {
            const std::lock_guard lock(m_mutex);
            for (const sorvik::Attribute& a : change.attributes) {
                if (a.name == "Run" && a.value == m_expected)
                    ++m_count;
            }
        }
        m_arrived.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, sorvik::bench::kDeliveryBound,
                                  [&] { return m_count >= count; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::string m_expected;
    size_t m_count = 0;
};

// One change on the controllers, and its arrival at every watch; false past the bound.
bool ChangeOnce(const CLoopbackPlant& plant, CChangeArrivals& arrivals, const std::string& run) {
    arrivals.Expect(run);
    plant.Change(run);
    return arrivals.WaitFor(kConnections);
}

void Measure(CSoak& soak) {
    CLoopbackPlant plant(kAddresses);
    if (!plant.Ready()) {
        soak.failure = "the simulator did not start: " + plant.Error();
        return;
    }
    CChangeArrivals arrivals;
    const sorvik::Plc plc = sorvik::Plc::FromModule(SORVIK_MODULE_PATH);
    std::vector<sorvik::Connection> connections;
    std::vector<sorvik::Subscription> watches;
    for (size_t i = 0; i < kConnections; ++i) {
        connections.push_back(plc.Connect(plant.Path(i)));
        watches.push_back(connections.back().Watch(
            "LED", [&arrivals](const sorvik::Change& change) { arrivals.Arrived(change); }));
    }
    if (!plant.WaitForHeld(kConnections)) {
        soak.failure = "not every watch holds a long poll";
        return;
    }
    // The first answer after a registration may be dropped and asked again: a warm-up.
    ChangeOnce(plant, arrivals, "Warm");
    soak.start = Now();
    for (int change = 1; change <= kChanges; ++change) {
        if (!ChangeOnce(plant, arrivals, change % 2 ? "On" : "Off")) {
            soak.failure = "change " + std::to_string(change) + " did not reach every watch";
            return;
        }
        if (change == kFirst)
            soak.first = Now();
        if (change == kMiddle)
            soak.middle = Now();
    }
    soak.end = Now();
}

void BM_Soak(benchmark::State& state) {
    for (auto _ : state) {
        try {
            Measure(g_soak);
        } catch (const std::exception& e) {
            g_soak.failure = e.what();
        }
        if (!g_soak.failure.empty()) {
            state.SkipWithError(g_soak.failure.c_str());
            break;
        }
        state.counters["rss_first_MB"] = g_soak.first.rssKb / 1024;
        state.counters["rss_end_MB"] = g_soak.end.rssKb / 1024;
    }
}
BENCHMARK(BM_Soak)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintRow(const char* when, const CMemory& m) {
    std::printf("%22s %9.1f %9.1f %9.1f %9.1f %7d\n", when, m.rssKb / 1024, m.inUseKb / 1024,
                m.freeKb / 1024, m.mappedKb / 1024, m.arenas);
}

void PrintTable() {
    if (!g_soak.failure.empty()) {
        std::printf("\nsoak: failed: %s\n", g_soak.failure.c_str());
        return;
    }
    const CSoak& s = g_soak;
    const char* arenas = getenv("MALLOC_ARENA_MAX");
    std::printf(
        "\nsoak, client library: %zu watched connections, %d changes each, arenas %s "
        "(open files %llu)\n",
        kConnections, kChanges, arenas ? arenas : "glibc's own",
        static_cast<unsigned long long>(kOpenFiles));
    std::printf("%22s %9s %9s %9s %9s %7s\n", "", "RSS MB", "in use", "free", "mmapped", "arenas");
    PrintRow("registered", s.start);
    PrintRow("after 100 changes", s.first);
    PrintRow("after 550 changes", s.middle);
    PrintRow("after 1000 changes", s.end);
    const double deliveries = static_cast<double>(kConnections) * (kChanges - kFirst);
    std::printf("%22s %8.0f%%  %.2f kB per delivery after the first 100 changes\n", "growth",
                100 * (s.end.rssKb / s.first.rssKb - 1),
                (s.end.rssKb - s.first.rssKb) / deliveries);
    std::printf("%22s %9s\n", "aim", "<= 10 %");
}

}  // namespace

int main(int argc, char** argv) {
    return sorvik::bench::RunThenPrint(argc, argv, PrintTable);
}
