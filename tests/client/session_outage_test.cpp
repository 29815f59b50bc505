// A Session and its controller's outages: it starts while the controller is down and connects
// once it answers, calls meanwhile fail with EFP_CONNECTION_FAILURE, and its end (a watch going,
// then the session) returns at once whatever the controller does; the releases finish behind.
#include <gtest/gtest.h>
#include <sorvik/client.h>

#include <functional>
#include <future>
#include <optional>

#include "client/client_support.h"
#include "support/controller_faults.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

// A hang guard, far above what an end that sends nothing takes: a liveness bound.
constexpr auto kEndBound = 3s;

Backoff Quick() {
    return {50ms, 2.0, 200ms, 0.2, 0};
}

class CStates : public CCollected<SessionState> {
  public:
    StateCallback Callback() {
        return [this](const SessionEvent& event) { Add(event.state); };
    }
    bool WaitForState(SessionState state) {
        return WaitUntil(
            [&] {
                const std::vector<SessionState> seen = Items();
                return std::find(seen.begin(), seen.end(), state) != seen.end();
            },
            20s, 1ms);
    }
};

std::error_code CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.code();
    }
    return {};
}

TEST(SessionOutage, StartsWhileTheControllerIsDownAndConnectsWhenItAnswers) {
    std::optional<CControllerProcess> sim(std::vector<std::string>{"--long-poll-ms", "300"});
    ASSERT_TRUE(sim->Running()) << sim->Error();
    const uint16_t port = sim->Port();
    const CTempStore store(ClientSettings(port));
    sim.reset();
    const Plc plc = Plc::FromModule(SORVIK_MODULE_PATH);
    CStates states;
    Changes changes;
    Session session(plc, kPlcPath, states.Callback(), Quick(), SessionStart::kWhenReachable);
    const Subscription watch = session.Watch("LED", Into(changes));
    ASSERT_TRUE(WaitUntil([&] { return states.Size() >= 2; }, 20s, 1ms)) << "an attempt failed";
    EXPECT_EQ(session.State().state, SessionState::kReconnecting);
    EXPECT_EQ(CodeOf([&] { session.Get("LED"); }), EFP_CONNECTION_FAILURE);
    EXPECT_EQ(CodeOf([&] {
                  session.Set("KeySwitch", {{"Value", "STOP"}});
              }),
              EFP_CONNECTION_FAILURE);
    sim.emplace(std::vector<std::string>{"--long-poll-ms", "300", "--port", std::to_string(port)});
    ASSERT_TRUE(sim->Running()) << sim->Error();
    ASSERT_TRUE(states.WaitForState(SessionState::kConnected));
    ASSERT_TRUE(changes.WaitFor(1)) << "the watch kept meanwhile delivers its first values";
    EXPECT_EQ(changes.Items().front().feature, "LED");
    EXPECT_EQ(ValueOf(session.Get("KeySwitch"), "Value"), "RUN");
    EXPECT_EQ(session.State().state, SessionState::kConnected);
}

TEST(SessionOutage, EndsAtOnceWhateverTheControllerDoes) {
    for (const CControllerFault& fault : kControllerFaults) {
        SCOPED_TRACE(fault.name);
        CControllerProcess sim(std::vector<std::string>{"--long-poll-ms", "300"});
        ASSERT_TRUE(sim.Running()) << sim.Error();
        const CTempStore store(ClientSettings(sim.Port()));
        const Plc plc = Plc::FromModule(SORVIK_MODULE_PATH);
        Changes changes;
        auto session = std::make_unique<Session>(plc, kPlcPath, nullptr, Quick());
        auto watch = std::make_unique<Subscription>(session->Watch("LED", Into(changes)));
        auto other = std::make_unique<Subscription>(session->Watch("KeySwitch", Into(changes)));
        ASSERT_TRUE(changes.WaitFor(2));
        BeginFault(fault, sim);
        // Ended before the session heard of it: the releases still have something to send.
        auto ended = std::async(std::launch::async, [&] {
            watch.reset();
            other.reset();
            session.reset();
        });
        const bool returned = ended.wait_for(kEndBound) == std::future_status::ready;
        EndFault(fault, sim);
        ended.wait();
        EXPECT_TRUE(returned) << "the end waited on the controller";
    }
}

}  // namespace
}  // namespace sorvik::test
