// Connect resolves a controller's host through the table that a discovery Browse filled: the
// datagram goes to 127.0.0.1 and is relayed to the simulator, never to a group.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <thread>

#include "connection/simulator_session.h"
#include "plc_test_support.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using namespace plc_test;
using sorvik::test::CControllerProcess;
using sorvik::test::ConnectionRef;
using sorvik::test::Texts;

class ConnectThroughHostTable : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Running()) << sim.Error();
        store = std::make_unique<sorvik::test::CTempStore>(
            LoopbackSettings(sim.Port(), catcher.Port(), answerPort));
        plc = std::make_unique<CIPlc>(sorvik::test::TestApp());
        std::thread relay([this] {
            std::string datagram;
            if (catcher.Wait(datagram))
                catcher.Forward(datagram, {sim.DiscoveryPort()});
        });
        CVariant names;
        CVariant states;
        SetTexts(names.value, {Ole("*#D4_uPgP@*")});
        LONG result = -1;
        EXPECT_EQ(plc->Browse(&names.value, &states.value, &result), S_OK);
        relay.join();
        ASSERT_EQ(result, EfpCode(EFP_SUCCESS));
        ASSERT_EQ(plc->GetHostTable().size(), 1u);
    }

    // The Referer of every recorded Connect: the address text the request was sent for.
    std::vector<std::string> ConnectReferers() const {
        std::vector<std::string> referers;
        for (const nlohmann::json& record : sim.Records("Connect"))
            referers.push_back(record["headers"].value("Referer", ""));
        return referers;
    }

    CDiscoveryLock lock;
    uint16_t answerPort = FreeTcpPort();
    CDatagramCatcher catcher;
    CControllerProcess sim{
        {"--discovery", "--discovery-listen", "127.0.0.1", "--discovery-port", "0", "--answer-port",
         std::to_string(answerPort), "--announce", "plant-alpha"},
        true};
    std::unique_ptr<sorvik::test::CTempStore> store;
    std::unique_ptr<CIPlc> plc;
};

// Without a port in the path the address text carries Port_New, the simulator's own.
TEST_F(ConnectThroughHostTable, AHostNameInAnotherCaseGoesToTheRecordedAddress) {
    const struct {
        const char16_t* path;
        std::string referer;
    } rows[] = {
        {u"PLANT-Alpha\\PLC_1\\Tavix", "http://127.0.0.1:" + std::to_string(sim.Port())},
        {u"http://plant-alpha:4444//goform/Request\\PLC_1\\Tavix", "http://127.0.0.1:4444"},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        CStringHolder path(row.path);
        IFeature* created = nullptr;
        CVariant names;
        CVariant attributes;
        LONG result = -1;
        EXPECT_EQ(plc->Connect(path.Get(), &created, &names.value, &attributes.value, &result),
                  S_OK);
        auto connection = ConnectionRef::Adopt(created);
        EXPECT_EQ(result, EfpCode(EFP_SUCCESS)) << Narrow(row.path);
        EXPECT_NE(created, nullptr) << Narrow(row.path);
        expected.push_back(row.referer);
    }
    EXPECT_EQ(ConnectReferers(), expected);
}

}  // namespace

// The table a host reads after the discovery, and after a Browse of named hosts, which empties
// it; a caller's list in the out-parameters is replaced.
TEST_F(ConnectThroughHostTable, GetHostsListsTheAnnouncedNamesBesideTheirAddresses) {
    const struct {
        const char* row;
        Texts browsed;
        Texts names;
        Texts addresses;
    } rows[] = {
        {"after the discovery", {}, {Ole("plant-alpha")}, {Ole("127.0.0.1")}},
        {"after a Browse of a named host", {Ole("127.0.0.1")}, {}, {}},
    };
    for (const auto& row : rows) {
        if (!row.browsed.empty()) {
            CVariant hosts;
            CVariant states;
            SetTexts(hosts.value, row.browsed);
            LONG browseResult = -1;
            ASSERT_EQ(plc->Browse(&hosts.value, &states.value, &browseResult), S_OK) << row.row;
            ASSERT_EQ(browseResult, EfpCode(EFP_SUCCESS)) << row.row;
        }
        CVariant names;
        CVariant addresses;
        SetTexts(names.value, {Ole("left by the caller")});
        LONG result = -1;
        EXPECT_EQ(plc->GetHosts(&names.value, &addresses.value, &result), S_OK) << row.row;
        EXPECT_EQ(result, EfpCode(EFP_SUCCESS)) << row.row;
        EXPECT_EQ(Strings(names.value), row.names) << row.row;
        EXPECT_EQ(Strings(addresses.value), row.addresses) << row.row;
    }
}

TEST_F(ConnectThroughHostTable, GetHostsWithoutItsOutParametersIsRefused) {
    CVariant names;
    CVariant addresses;
    LONG result = -1;
    EXPECT_EQ(plc->GetHosts(nullptr, &addresses.value, &result), S_OK);
    EXPECT_EQ(result, EfpCode(EFP_PARAM_INVALID));
    result = -1;
    EXPECT_EQ(plc->GetHosts(&names.value, nullptr, &result), S_OK);
    EXPECT_EQ(result, EfpCode(EFP_PARAM_INVALID));
    EXPECT_EQ(plc->GetHosts(&names.value, &addresses.value, nullptr), E_FAIL);
}
