// Releasing N connections that each hold a long poll in sorvik-controller: N Disconnects over
// raw HTTP, each of which answers its connection's held poll. The time per connection should stay
// flat as N grows. The connections are spread over four loopback addresses of one simulator.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"
#include "controller/messages.h"
#include "controller/raw_client.h"

namespace {

using namespace sorvik::test;

const char* const kAddresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
// Caps how many exchange sockets are open at once; the held polls come on top of that.
constexpr size_t kBatch = 500;

const char* AddressOf(size_t i) {
    return kAddresses[i % std::size(kAddresses)];
}

std::string Raw(const std::string& xml) {
    return PostRequest("/goform/Request?", ToUtf16Le(xml));
}

// Each request on a connection of its own, `kBatch` at a time; the decoded answers in order.
std::vector<std::string> Exchange(uint16_t port, const std::vector<std::string>& requests) {
    std::vector<std::string> answers;
    for (size_t first = 0; first < requests.size(); first += kBatch) {
        std::vector<int> fds;
        // `i` counts over the whole list, not within the batch, so request i of every list leaves
        // through the same address: request 501, in the second batch, still goes to 127.0.0.2.
        for (size_t i = first; i < std::min(requests.size(), first + kBatch); ++i) {
            fds.push_back(OpenAndSend(port, requests[i], AddressOf(i)));
        }
        for (std::string& answer : ReadAll(fds, std::chrono::seconds(60))) {
            answers.push_back(std::move(answer));
        }
        for (int fd : fds) {
            // A negative entry was never opened and has nothing to close.
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    return answers;
}

void BM_ReleaseHeldConnections(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    sorvik::bench::RaiseDescriptorLimit();
    // Ten minutes, so that a poll does not run out by itself before its Disconnect answers it.
    std::vector<std::string> binds{"--long-poll-ms", "600000"};
    for (const char* address : kAddresses) {
        binds.insert(binds.end(), {"--bind", address});
    }
    for (auto _ : state) {
        state.PauseTiming();
        CControllerProcess sim(binds);
        std::vector<std::string> connects(
            n, Raw(Request("Connect", {}, ConnectBody("PLC_1", "Tavix"))));
        std::vector<std::string> ids;
        for (const std::string& answer : Exchange(sim.Port(), connects)) {
            // An answer without an ID still adds an entry, which keeps `ids[i]` in step with
            // connection i.
            ids.push_back(Field(answer, "ConnectionID").value_or(""));
        }
        std::vector<std::string> registers, polls, disconnects;
        for (const std::string& id : ids) {
            registers.push_back(Raw(Request("RegisterFeature", {{}, id}, FeatureBody("LED"))));
            polls.push_back(Raw(Request("GetChangedFeature", {"0", id})));
            disconnects.push_back(Raw(Request("Disconnect", {{}, id})));
        }
        Exchange(sim.Port(), registers);
        // These sockets stay open past the timed part, since the Disconnects travel on other ones.
        std::vector<int> held;
        for (size_t i = 0; i < n; ++i) {
            held.push_back(OpenAndSend(sim.Port(), polls[i], AddressOf(i)));
        }
        // The clock may start only once all n polls are held; a Disconnect that overtook its poll
        // would release nothing.
        if (!sim.Running() || !sim.WaitForHeld(n, std::chrono::seconds(60))) {
            state.SkipWithError("the polls were not all held");
            break;
        }
        state.ResumeTiming();
        // The counter is taken from this clock, so it spans just the Disconnects and the reading
        // of the held answers.
        const auto start = std::chrono::steady_clock::now();
        Exchange(sim.Port(), disconnects);
        const std::vector<std::string> released = ReadAll(held, std::chrono::seconds(600));
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        size_t invalid = 0;
        for (const std::string& answer : released) {
            // The comparison adds 1 or 0; an answer with no Result field adds 0, so a lost poll
            // fails the check below.
            invalid += Field(answer, "Result") == "InvalidConnection";
        }
        for (int fd : held) {
            close(fd);
        }
        if (invalid != n) {
            state.SkipWithError("not every held poll was released");
            break;
        }
        // Microseconds over n: 4000 connections released in 2 s give 500.
        state.counters["us_per_connection"] = took.count() / static_cast<double>(n);
        state.ResumeTiming();
    }
}
// One iteration per size, because each one starts a simulator and sets up all its connections
// again.
BENCHMARK(BM_ReleaseHeldConnections)
    ->Arg(1000)
    ->Arg(4000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
