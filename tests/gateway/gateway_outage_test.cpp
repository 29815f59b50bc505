// The gateway and its controller's outages: it starts before its controller and connects once
// that answers, and it stops at once whatever the controller does (killed, refused, hung, slow).
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "support/controller_faults.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// A hang guard for the stop, far above what a stop that sends nothing takes.
constexpr auto kStopBound = 3s;

constexpr const char* kStatus = "sorvik/gw/press/status";

bool StateIs(const Received& r, const char* state) {
    return r.topic == kStatus && r.Json()["state"] == state;
}

TEST_F(GatewayTest, StartsBeforeItsControllerAndConnectsWhenItAnswers) {
    StartBroker();
    const uint16_t port = m_sim->Port();
    m_sim->Stop();
    ChildProcess gw = StartGatewayWithShortPauses(WriteConfig());
    ASSERT_TRUE(m_sub->WaitForField(kStatus, "state", "reconnecting")) << gw.Log();
    m_sim = std::make_unique<ControllerProcess>(
        std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(m_sim->Running()) << m_sim->Error();
    ASSERT_TRUE(m_sub->WaitFor([](const Received& r) { return StateIs(r, "connected"); }, 20s, 0))
        << gw.Log();
    EXPECT_EQ(gw.Stop(kStopBound), 0) << gw.Log();
}

TEST_F(GatewayTest, StopsAtOnceWhateverTheControllerDoes) {
    StartBroker();
    const uint16_t port = m_sim->Port();
    for (const CControllerFault& fault : kControllerFaults) {
        SCOPED_TRACE(fault.name);
        if (!m_sim) {
            m_sim = std::make_unique<ControllerProcess>(
                std::vector<std::string>{"--port", std::to_string(port)});
        }
        ASSERT_TRUE(m_sim->Running()) << m_sim->Error();
        const size_t from = m_sub->All().size();
        ChildProcess gw = StartGateway(WriteConfig());
        ASSERT_TRUE(
            m_sub->WaitFor([](const Received& r) { return StateIs(r, "connected"); }, 20s, from))
            << gw.Log();
        BeginFault(fault, *m_sim);
        const int status = gw.Stop(kStopBound);
        EndFault(fault, *m_sim);
        m_sim.reset();
        EXPECT_EQ(status, 0) << "the stop waited on the controller\n" << gw.Log();
    }
}

}  // namespace
}  // namespace sorvik::test
