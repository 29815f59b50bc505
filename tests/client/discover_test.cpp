// Discover against a simulator that announces a name no resolver knows: the datagram goes to
// 127.0.0.1, never to a group, and the answer to a port of the test's own.
#include <gtest/gtest.h>
#include <sorvik/client.h>

#include <string>

#include "client/client_support.h"
#include "server/module_library.h"
#include "support/fixture_http_server.h"

namespace sorvik::test {
namespace {

constexpr const char* kUnresolvable = "plc-nowhere";

class ClientDiscover : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.Running()) << sim.Error(); }

    std::string Settings() const {
        const std::string group = "\"MC_IP_ADDR\"=\"127.0.0.1\"";
        const std::string request = DwordLine("MC_REQ_PORT", sim.DiscoveryPort());
        const std::string answer = DwordLine("MC_RES_PORT", answerPort);
        return PortSettings(sim.Port(), {group, request, answer, DwordLine("ReconnectAttempt", 0)});
    }

    uint16_t answerPort = ClosedPort();
    ControllerProcess sim{
        {"--discovery", "--discovery-listen", "127.0.0.1", "--discovery-port", "0", "--answer-port",
         std::to_string(answerPort), "--announce", kUnresolvable},
        true};
    TempStore store{Settings()};
};

// Another PLC object knows nothing of the discovery, as another process would not.
TEST_F(ClientDiscover, GivesEachControllerItsAddressAndAPathThatWorksElsewhere) {
    const std::vector<ControllerInfo> found = Plc::FromModule(SORVIK_MODULE_PATH).Discover();
    ASSERT_EQ(found.size(), 2u);
    const std::string address =
        "http://127.0.0.1:" + std::to_string(sim.Port()) + "//goform/Request";
    for (const ControllerInfo& c : found) {
        EXPECT_EQ(c.announced, kUnresolvable) << c.path;
        EXPECT_EQ(c.networkAddress, "127.0.0.1") << c.path;
        EXPECT_EQ(c.address, address) << c.path;
        EXPECT_EQ(c.path, c.address + "\\" + c.name + "\\" + c.type);
    }
    const Plc elsewhere = Plc::FromModule(SORVIK_MODULE_PATH);
    const Connection connection = elsewhere.Connect(found[0].path);
    EXPECT_EQ(ValueOf(connection.Get("AutoStart"), "Value"), "Off");
}

TEST_F(ClientDiscover, BrowseLeavesTheDiscoveryFieldsEmpty) {
    for (const ControllerInfo& c : Plc::FromModule(SORVIK_MODULE_PATH).Browse()) {
        EXPECT_EQ(c.announced, "") << c.path;
        EXPECT_EQ(c.networkAddress, "") << c.path;
    }
}

}  // namespace
}  // namespace sorvik::test
