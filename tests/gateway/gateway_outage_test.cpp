// The gateway and its controller's outages: it starts before its controller and connects once
// that answers, and it stops at once whatever the controller does (killed, refused, hung, slow).
#include <gtest/gtest.h>

#include <algorithm>

#include "gateway_fixture.h"
#include "support/controller_faults.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// A hang guard for the stop, far above what a stop that sends nothing takes.
constexpr auto kStopBound = 3s;

constexpr const char* kStatus = "sorvik/gw/press/status";

bool StateIs(const CReceived& r, const char* state) {
    return r.topic == kStatus && r.Json()["state"] == state;
}

TEST_F(GatewayProgram, StartsBeforeItsControllerAndConnectsWhenItAnswers) {
    StartBroker();
    const uint16_t port = m_sim->Port();
    m_sim->Stop();
    CChildProcess gw = StartGatewayWithShortPauses(WriteConfig());
    ASSERT_TRUE(m_sub->WaitForField(kStatus, "state", "reconnecting")) << gw.Log();
    m_sim = std::make_unique<CControllerProcess>(
        std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(m_sim->Running()) << m_sim->Error();
    ASSERT_TRUE(m_sub->WaitFor([](const CReceived& r) { return StateIs(r, "connected"); }, 20s, 0))
        << gw.Log();
    EXPECT_EQ(gw.Stop(kStopBound), 0) << gw.Log();
}

const CControllerFault& Hung() {
    return *std::find_if(std::begin(kControllerFaults), std::end(kControllerFaults),
                         [](const CControllerFault& f) { return f.name == std::string("hung"); });
}

// One read a controller's period away, so that after its first nothing else reads meanwhile.
const std::string kPolledOnce =
    "[[controller]]\nname = \"press\"\nhost = \"127.0.0.1\"\ncontroller = \"PLC_1\"\n"
    "poll = { Timing = 3600 }\n";

TEST_F(GatewayProgram, StopsAtOnceWhateverTheControllerDoes) {
    StartBroker();
    const uint16_t port = m_sim->Port();
    m_sim.reset();
    for (const CStopRow& row : StopRows()) {
        SCOPED_TRACE(row.name);
        m_sim = std::make_unique<CControllerProcess>(
            std::vector<std::string>{"--port", std::to_string(port)}, true);
        ASSERT_TRUE(m_sim->Running()) << m_sim->Error();
        const size_t from = m_sub->All().size();
        CChildProcess gw = StartGateway(WriteConfig({}, {}, row.fault ? "" : kPolledOnce));
        ASSERT_TRUE(
            m_sub->WaitFor([](const CReceived& r) { return StateIs(r, "connected"); }, 20s, from))
            << gw.Log();
        if (row.fault) {
            BeginFault(*row.fault, *m_sim);
        } else {
            ASSERT_TRUE(m_sub->WaitForField(std::string(kBase) + "/Timing", "source", "poll"));
            // The controller takes the read and never answers, then hangs altogether.
            m_sim->Control({{"command", "fault"}, {"fault", "hang@GetFeature"}});
            const size_t before = m_sim->Records("GetFeature").size();
            m_sub->Publish(std::string(kBase) + "/LED/get", "{}");
            ASSERT_TRUE(WaitUntil([&] { return m_sim->Records("GetFeature").size() > before; }))
                << gw.Log();
            BeginFault(Hung(), *m_sim);
        }
        const int status = gw.Stop(kStopBound);
        EndFault(row.fault ? *row.fault : Hung(), *m_sim);
        m_sim.reset();
        EXPECT_EQ(status, 0) << "the stop waited on the controller\n" << gw.Log();
    }
}

}  // namespace
}  // namespace sorvik::test
