// Discover against a simulator that announces a name no resolver knows: the datagram goes to
// 127.0.0.1, never to a group, and the answer to a port of the test's own.
#include <gtest/gtest.h>
#include <sorvik/client.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/client_support.h"
#include "server/module_library.h"
#include "support/fixture_http_server.h"

namespace sorvik::test {
namespace {

// A simulator that answers the discovery with announce, and a store that sends the datagram
// to it.
struct CAnnouncing {
    explicit CAnnouncing(const std::string& announce)
        : answerPort(ClosedPort()),
          sim({"--discovery", "--discovery-listen", "127.0.0.1", "--discovery-port", "0",
               "--answer-port", std::to_string(answerPort), "--announce", announce},
              true),
          store(PortSettings(sim.Port(), {"\"MC_IP_ADDR\"=\"127.0.0.1\"",
                                          DwordLine("MC_REQ_PORT", sim.DiscoveryPort()),
                                          DwordLine("MC_RES_PORT", answerPort)})) {}

    uint16_t answerPort;
    CControllerProcess sim;
    CTempStore store;
};

// Another PLC object knows nothing of the discovery, as another process would not. A port in
// the announced name stays in the path; the requests go to Port_New all the same.
TEST(ClientDiscover, GivesEachControllerItsAddressAndAPathThatWorksElsewhere) {
    const struct {
        std::string announce;
        std::string announced;
        std::string port;  // empty: the simulator's
    } rows[] = {
        {"plc-nowhere", "plc-nowhere", ""},
        {"plc-nowhere:4444", "plc-nowhere", "4444"},
        {"", "", ""},
    };
    for (const auto& row : rows) {
        const CAnnouncing announcing(row.announce);
        ASSERT_TRUE(announcing.sim.Running()) << announcing.sim.Error();
        const std::vector<ControllerInfo> found = Plc::FromModule(SORVIK_MODULE_PATH).Discover();
        ASSERT_EQ(found.size(), 2u) << "announcing '" << row.announce << "'";
        const std::string port =
            row.port.empty() ? std::to_string(announcing.sim.Port()) : row.port;
        for (const ControllerInfo& c : found) {
            EXPECT_EQ(c.announced, row.announced) << c.path;
            EXPECT_EQ(c.networkAddress, "127.0.0.1") << c.path;
            EXPECT_EQ(c.address, "http://127.0.0.1:" + port + "//goform/Request") << c.path;
            EXPECT_EQ(c.path, c.address + "\\" + c.name + "\\" + c.type);
        }
        const Plc elsewhere = Plc::FromModule(SORVIK_MODULE_PATH);
        const Connection connection = elsewhere.Connect(found[0].path);
        EXPECT_EQ(ValueOf(connection.Get("AutoStart"), "Value"), "Off") << found[0].path;
    }
}

TEST(ClientDiscover, BrowseLeavesTheDiscoveryFieldsEmpty) {
    const CAnnouncing announcing("plc-nowhere");
    ASSERT_TRUE(announcing.sim.Running()) << announcing.sim.Error();
    for (const ControllerInfo& c : Plc::FromModule(SORVIK_MODULE_PATH).Browse()) {
        EXPECT_EQ(c.announced, "") << c.path;
        EXPECT_EQ(c.networkAddress, "") << c.path;
    }
}

// The host table is the PLC object's, and a Browse empties it: one that came between the
// discovery and the reading of the table would take the addresses away.
TEST(ClientDiscoverConcurrency, ABrowseOfTheSamePlcMeanwhileLeavesTheAddresses) {
    const CAnnouncing announcing("plc-nowhere");
    ASSERT_TRUE(announcing.sim.Running()) << announcing.sim.Error();
    const Plc plc = Plc::FromModule(SORVIK_MODULE_PATH);
    std::atomic<bool> discovered{false};
    std::thread browsing([&] {
        for (int i = 0; i < 2000 && !discovered; ++i)
            plc.Browse();
    });
    const std::vector<ControllerInfo> found = plc.Discover();
    discovered = true;
    browsing.join();
    ASSERT_EQ(found.size(), 2u);
    for (const ControllerInfo& c : found)
        EXPECT_EQ(c.networkAddress, "127.0.0.1") << c.path;
}

}  // namespace
}  // namespace sorvik::test
