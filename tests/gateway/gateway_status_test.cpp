// What the retained statuses say once the gateway is gone: after a clean stop every controller's
// status says the gateway stopped; after a crash only the gateway's will speaks. Every status
// names the gateway it comes from.
#include <gtest/gtest.h>

#include "gateway_fixture.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStatus = "sorvik/gw/press/status";

TEST_F(GatewayProgram, RetainedStatusesSayHowTheGatewayEnded) {
    const struct {
        const char* row;
        bool clean;
        const char* gatewayStatus;
        const char* controllerState;
    } rows[] = {
        {"SIGTERM", true, "offline", "stopped"},
        {"SIGKILL", false, "offline", "connected"},
    };
    StartBroker();
    for (const auto& row : rows) {
        CChildProcess gw = StartGateway(WriteConfig(), std::string("gw-") + row.row);
        const std::size_t from = m_sub->All().size();
        const std::optional<CReceived> connected = m_sub->WaitFor(
            [](const CReceived& r) {
                return r.topic == kStatus && r.Json()["state"] == "connected";
            },
            20s, from);
        ASSERT_TRUE(connected) << row.row << gw.Log();
        EXPECT_EQ(connected->Json()["gateway"], "gw") << connected->payload;
        if (row.clean)
            EXPECT_EQ(gw.Stop(), 0) << row.row << gw.Log();
        else
            gw.Kill();
        // The gateway's own status comes last, on a clean stop and as the will alike; every
        // status is retained, so the last one seen on a topic is what a later consumer reads.
        ASSERT_TRUE(m_sub->WaitFor(
            [&](const CReceived& r) {
                return r.topic == "sorvik/gw/status" && r.payload == row.gatewayStatus;
            },
            20s, from))
            << row.row;
        std::optional<CReceived> last;
        for (const CReceived& r : m_sub->All())
            last = r.topic == kStatus ? r : last;
        ASSERT_TRUE(last) << row.row;
        EXPECT_EQ(last->Json()["state"], row.controllerState) << row.row << last->payload;
        EXPECT_EQ(last->Json()["gateway"], "gw") << row.row << last->payload;
    }
}

}  // namespace
}  // namespace sorvik::test
