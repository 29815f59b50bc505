// The CLI and its controller's outages: every fault of the shared table against get, set,
// watch --check and watch --reconnect. Each row asserts what the user sees (exit status, the
// "lost" event, the restoration) and that no write reached the controller twice; its waits are
// hang guards. One simulator and one store a row, so that ctest runs the rows side by side.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_process.h"
#include "support/controller_faults.h"
#include "support/controller_process.h"
#include "support/temp_store.h"

namespace sorvik::test {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// A hang guard for each wait, far above what a row takes.
constexpr auto kBound = seconds(20);
constexpr const char* kPath = "127.0.0.1\\PLC_1\\Tavix";

const int kLostCode = EfpCode(EFP_CONNECTION_FAILURE);

json Parsed(const std::string& text) {
    return json::parse(text, nullptr, false);
}

// A row: the index of its fault in kControllerFaults and of its command in kCommands.
class CliOutage : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
  public:
    void SetUp() override {
        m_sim.emplace(std::vector<std::string>{"--long-poll-ms", "100"}, true);
        ASSERT_TRUE(m_sim->Running()) << m_sim->Error();
        m_port = m_sim->Port();
        // Short exchanges, one retry of a read, a controller lost at its first failed poll.
        m_store.emplace(
            PortSettings(m_port, {DwordLine("ReceiveTimeout", 500), DwordLine("SendRetries", 1),
                                  DwordLine("ReconnectAttempt", 0)}));
    }
    void TearDown() override {
        if (m_sim)
            EndFault(Fault(), *m_sim);
    }

    void Get() {
        BeginFault(Fault(), *m_sim, "GetFeature");
        const CCliResult r = RunCli(Cli({"get", kPath, "LED"}), kBound);
        EXPECT_EQ(r.status, kLostCode) << r.err;
        EXPECT_NE(r.err.find("EFP_CONNECTION_FAILURE"), std::string::npos) << r.err;
    }

    // The write may have arrived, but never twice: one that may have arrived is not sent again.
    void Set() {
        BeginFault(Fault(), *m_sim, "SetFeature");
        const CCliResult r = RunCli(Cli({"set", kPath, "KeySwitch", "Value=STOP"}), kBound);
        EXPECT_EQ(r.status, kLostCode) << r.err;
        const size_t writes = m_sim->Records("SetFeature").size();
        EXPECT_LE(writes, 1u);
        if (Fault().perMethod) {
            EXPECT_EQ(writes, 1u) << "the fault met the write itself";
        }
    }

    void WatchCheck() {
        CCliProcess watch(Cli({"watch", kPath, "LED", "--check"}));
        StartWatch(watch);
        if (HasFatalFailure())
            return;
        std::string line;
        json event;
        while (watch.ReadLine(line, kBound) && (event = Parsed(line))["event"] == "changed") {
        }
        const json lost = {
            {"event", "lost"}, {"code", kLostCode}, {"name", "EFP_CONNECTION_FAILURE"}};
        EXPECT_EQ(event, lost) << watch.Err();
        EXPECT_EQ(watch.Wait(kBound), kLostCode) << watch.Err();
    }

    // Lost, reconnecting until the controller answers again, restored, then its values again,
    // which the count takes across the outage.
    void WatchReconnect() {
        CCliProcess watch(Cli({"watch", kPath, "LED", "--reconnect", "--count", "2"}));
        StartWatch(watch);
        if (HasFatalFailure())
            return;
        std::vector<std::string> events;
        std::string line;
        while (watch.ReadLine(line, kBound)) {
            events.push_back(Parsed(line)["event"]);
            if (events.back() == "reconnecting" &&
                std::count(events.begin(), events.end(), "reconnecting") == 1)
                Recover();
            if (events.back() == "changed")
                break;
        }
        ASSERT_GE(events.size(), 4u) << watch.Err();
        EXPECT_EQ(events.front(), "lost");
        EXPECT_EQ(events[1], "reconnecting");
        EXPECT_EQ(events[events.size() - 2], "restored");
        EXPECT_EQ(events.back(), "changed");
        EXPECT_EQ(watch.Wait(kBound), 0) << watch.Err();
    }

  private:
    const CControllerFault& Fault() const { return kControllerFaults[std::get<0>(GetParam())]; }

    static std::vector<std::string> Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--module", SORVIK_MODULE_PATH, "--json"});
        return args;
    }

    // The controller answers again, or a new one on its port.
    void Recover() {
        if (!Fault().clearable) {
            m_sim.emplace(std::vector<std::string>{"--port", std::to_string(m_port)}, true);
            ASSERT_TRUE(m_sim->Running()) << m_sim->Error();
            return;
        }
        ClearFault(Fault(), *m_sim);
    }

    // A watch whose first values are in when the fault begins; its next lines are the outage's.
    void StartWatch(CCliProcess& watch) {
        std::string line;
        ASSERT_TRUE(watch.ReadLine(line, kBound)) << watch.Err();
        ASSERT_EQ(Parsed(line)["event"], "changed") << line;
        BeginFault(Fault(), *m_sim);
    }

    std::optional<CControllerProcess> m_sim;
    std::optional<CTempStore> m_store;
    uint16_t m_port = 0;
};

struct CCommand {
    const char* name;
    void (CliOutage::*run)();
};

const CCommand kCommands[] = {
    {"get", &CliOutage::Get},
    {"set", &CliOutage::Set},
    {"watch_check", &CliOutage::WatchCheck},
    {"watch_reconnect", &CliOutage::WatchReconnect},
};

TEST_P(CliOutage, EndsAsTheFaultHasIt) {
    (this->*kCommands[std::get<1>(GetParam())].run)();
}

std::string RowName(const ::testing::TestParamInfo<CliOutage::ParamType>& info) {
    return std::string(kControllerFaults[std::get<0>(info.param)].name) + "_" +
           kCommands[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Rows, CliOutage,
                         ::testing::Combine(::testing::Range<size_t>(0,
                                                                     std::size(kControllerFaults)),
                                            ::testing::Range<size_t>(0, std::size(kCommands))),
                         RowName);

}  // namespace
}  // namespace sorvik::test
