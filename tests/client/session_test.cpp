// The Session against sorvik-controller's faults: it notices the loss, reconnects after its
// backoff, registers its watches again and delivers their first values after kRestored; it
// gives up after its attempts, never repeats a write, and its destruction does not wait out a
// backoff.
#include <gtest/gtest.h>
#include <sorvik/client.h>

#include <future>
#include <optional>
#include <variant>

#include "client/client_support.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

using Clock = std::chrono::steady_clock;

// Short waits, so that a restoration takes a fraction of a second once the controller is back.
Backoff Fast(unsigned maxAttempts = 0) {
    return {50ms, 2.0, 400ms, 0.2, maxAttempts};
}

// State events and changes in the one order the session delivers them.
using Entry = std::variant<SessionEvent, Change>;

class CLog : public CCollected<Entry> {
  public:
    StateCallback States() {
        return [this](const SessionEvent& event) { Add(event); };
    }
    ChangeCallback Changes() {
        return [this](const Change& change) { Add(change); };
    }
    // The index of the first entry from `from` on for which test holds, waiting up to bound.
    template <class Test>
    std::optional<size_t> Find(Test test, size_t from = 0, std::chrono::milliseconds bound = 40s) {
        const auto deadline = Clock::now() + bound;
        for (size_t seen = from;;) {
            const std::vector<Entry> entries = Items();
            for (size_t i = seen; i < entries.size(); ++i) {
                if (test(entries[i]))
                    return i;
            }
            seen = std::max(seen, entries.size());
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            WaitFor(seen + 1, left);
        }
    }
    std::optional<size_t> FindState(SessionState state, size_t from = 0,
                                    std::chrono::milliseconds bound = 40s) {
        return Find([state](const Entry& e) { return IsState(e, state); }, from, bound);
    }
    std::optional<size_t> FindChange(const std::string& feature, size_t from = 0,
                                     std::chrono::milliseconds bound = 40s) {
        return Find(
            [&](const Entry& e) {
                return std::holds_alternative<Change>(e) && std::get<Change>(e).feature == feature;
            },
            from, bound);
    }
    SessionEvent EventAt(size_t i) const { return std::get<SessionEvent>(Items().at(i)); }
    Change ChangeAt(size_t i) const { return std::get<Change>(Items().at(i)); }

    static bool IsState(const Entry& e, SessionState state) {
        return std::holds_alternative<SessionEvent>(e) && std::get<SessionEvent>(e).state == state;
    }
};

// A simulator that answers its held polls soon, so that a stopped one is noticed soon.
std::vector<std::string> QuickPolls(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--long-poll-ms", "300"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class SessionLifecycle : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.Running()) << sim.Error(); }

    void Fault(const std::string& fault) const {
        sim.Control({{"command", "fault"}, {"fault", fault}});
    }

    // Waits for kLost, then kRestored, and checks that the watch of feature delivered first
    // values equal to what the controller holds after the restoration.
    void ExpectRestoredWithFirstValues(CLog& log, const CControllerProcess& controller,
                                       const std::string& feature, size_t from = 0) {
        const std::optional<size_t> lost = log.FindState(SessionState::kLost, from);
        ASSERT_TRUE(lost) << "the loss is noticed";
        const std::optional<size_t> restored = log.FindState(SessionState::kRestored, *lost);
        ASSERT_TRUE(restored) << "the session comes back";
        const std::optional<size_t> first = log.FindChange(feature, *restored);
        ASSERT_TRUE(first) << "the watch delivers its first values again";
        EXPECT_EQ(ValuesOf(log.ChangeAt(*first).attributes), ModelValues(controller, feature));
    }

    CControllerProcess sim{QuickPolls(), true};
    CTempStore store{ClientSettings(sim.Port())};
    Plc plc = Plc::FromModule(SORVIK_MODULE_PATH);
    CLog log;
};

TEST_F(SessionLifecycle, ReportsConnectedAndItsStateOnAsk) {
    Session session(plc, "PLC_1", log.States(), Fast());
    ASSERT_TRUE(log.FindState(SessionState::kConnected));
    EXPECT_EQ(session.State().state, SessionState::kConnected);
    EXPECT_FALSE(session.Features().empty());
    EXPECT_EQ(ValueOf(session.Get("KeySwitch"), "Value"), "RUN");
    session.Set("KeySwitch", {{"Value", "STOP"}});
    EXPECT_EQ(ValueOf(session.Get("KeySwitch"), "Value"), "STOP");
    try {
        session.Watch("Personality", log.Changes());
        ADD_FAILURE() << "a feature that cannot be watched is refused at once";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), EFP_REGISTER_FEATURE_FAILED);
    }
}

TEST_F(SessionLifecycle, StopListeningThenListeningAgain) {
    Session session(plc, kPlcPath, log.States(), Fast());
    const Subscription watch = session.Watch("LED", log.Changes());
    ASSERT_TRUE(log.FindChange("LED"));
    // Longer than the component's send retries (ten, the tests' short pause apart), so that
    // the poll gives up.
    Fault("stop-listening:1500");
    ExpectRestoredWithFirstValues(log, sim, "LED");
    const size_t before = log.Size();
    sim.Set("LED", "Run", "Blink");
    const std::optional<size_t> change = log.FindChange("LED", before);
    ASSERT_TRUE(change);
    EXPECT_EQ(ValueOf(log.ChangeAt(*change).attributes, "Run"), "Blink");
    EXPECT_EQ(session.State().state, SessionState::kRestored);
}

// The component drops the answer of a poll that waited while another watch registered, and a
// change of LED in it; the session reads LED back after the registration and tells the host once.
TEST_F(SessionLifecycle, AChangeDuringAnotherWatchsRegistrationReachesTheHostOnce) {
    Session session(plc, kPlcPath, log.States(), Fast());
    const Subscription led = session.Watch("LED", log.Changes());
    ASSERT_TRUE(log.FindChange("LED"));
    ASSERT_TRUE(sim.WaitForHeld(1));
    Fault("delay:500@RegisterFeature*1");
    auto keySwitch =
        std::async(std::launch::async, [&] { return session.Watch("KeySwitch", log.Changes()); });
    ASSERT_TRUE(WaitUntil([&] { return sim.Records("RegisterFeature").size() == 2; }, 5s, 1ms));
    sim.Set("LED", "Run", "Blink");
    const Subscription second = keySwitch.get();
    const auto blink = [](const Entry& e) {
        return std::holds_alternative<Change>(e) && std::get<Change>(e).feature == "LED" &&
               ValueOf(std::get<Change>(e).attributes, "Run") == "Blink";
    };
    const std::optional<size_t> told = log.Find(blink, 0, 5s);
    ASSERT_TRUE(told) << "the change is not lost";
    EXPECT_EQ(ValuesOf(log.ChangeAt(*told).attributes), ModelValues(sim, "LED"));
    EXPECT_FALSE(log.Find(blink, *told + 1, 1s)) << "and told only once";
}

TEST_F(SessionLifecycle, ExitAfterThenANewSimulatorOnTheSamePort) {
    std::optional<CControllerProcess> next;  // outlives the session, which says goodbye to it
    Session session(plc, kPlcPath, log.States(), Fast());
    const Subscription watch = session.Watch("KeySwitch", log.Changes());
    ASSERT_TRUE(log.FindChange("KeySwitch"));
    Fault("exit-after:1");
    ASSERT_TRUE(sim.WaitForExit(10s)) << "the held poll's answer was the last";
    next.emplace(QuickPolls({"--port", std::to_string(sim.Port())}));
    ASSERT_TRUE(next->Running()) << next->Error();
    ExpectRestoredWithFirstValues(log, *next, "KeySwitch");
}

TEST_F(SessionLifecycle, Http500UntilClearedWithTheBackoffsAttempts) {
    Session session(plc, kPlcPath, log.States(), Fast());
    const Subscription watch = session.Watch("LED", log.Changes());
    ASSERT_TRUE(log.FindChange("LED"));
    Fault("http500");
    const auto third = log.Find([](const Entry& e) {
        return CLog::IsState(e, SessionState::kReconnecting) &&
               std::get<SessionEvent>(e).attempt == 3;
    });
    ASSERT_TRUE(third);
    sim.Control({{"command", "clear-faults"}});
    ExpectRestoredWithFirstValues(log, sim, "LED");

    const std::optional<size_t> lost = log.FindState(SessionState::kLost);
    EXPECT_EQ(log.EventAt(*lost).code, EFP_PARSER_ERROR) << "an HTML page is no message";
    const double nominal[] = {50, 100, 200};
    for (unsigned attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto at = log.Find([attempt](const Entry& e) {
            return CLog::IsState(e, SessionState::kReconnecting) &&
                   std::get<SessionEvent>(e).attempt == attempt;
        });
        ASSERT_TRUE(at);
        const SessionEvent event = log.EventAt(*at);
        EXPECT_GE(event.delay.count(), nominal[attempt - 1] * 0.8);
        EXPECT_LE(event.delay.count(), nominal[attempt - 1] * 1.2);
        if (attempt > 1) {
            EXPECT_EQ(event.code, EFP_PARSER_ERROR) << "why the attempt before failed";
        }
    }
}

// A controller that reads the request and never answers: each attempt of the poll ends at the
// ReceiveTimeout, and after the component's 11 attempts the poll gives up.
TEST(SessionHang, AHungPollEndsAtTheReceiveTimeoutAndTheSessionComesBack) {
    CControllerProcess sim(QuickPolls());
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const CTempStore store(PortSettings(
        sim.Port(), {DwordLine("ReconnectAttempt", 0), DwordLine("ReceiveTimeout", 200)}));
    const Plc plc = Plc::FromModule(SORVIK_MODULE_PATH);
    CLog log;
    Session session(plc, kPlcPath, log.States(), Fast());
    const Subscription watch = session.Watch("LED", log.Changes());
    ASSERT_TRUE(log.FindChange("LED"));
    sim.Control({{"command", "fault"}, {"fault", "hang@GetChangedFeature*11"}});
    sim.Set("LED", "Run", "Blink");
    const std::optional<size_t> lost = log.FindState(SessionState::kLost);
    ASSERT_TRUE(lost);
    EXPECT_EQ(log.EventAt(*lost).code, EFP_CONNECTION_FAILURE);
    const std::optional<size_t> restored = log.FindState(SessionState::kRestored, *lost);
    ASSERT_TRUE(restored);
    const std::optional<size_t> first = log.FindChange("LED", *restored);
    ASSERT_TRUE(first);
    EXPECT_EQ(ValueOf(log.ChangeAt(*first).attributes, "Run"), "Blink");
}

TEST_F(SessionLifecycle, RestartInTheMiddleOfABurstOfChanges) {
    std::optional<CControllerProcess> next;
    Session session(plc, kPlcPath, log.States(), Fast());
    const Subscription led = session.Watch("LED", log.Changes());
    const Subscription key = session.Watch("KeySwitch", log.Changes());
    ASSERT_TRUE(log.FindChange("KeySwitch"));
    for (int i = 0; i < 40; ++i)
        sim.Set("LED", "Run", std::to_string(i));
    sim.Stop();
    // The new controller refuses the Connect until it holds values of its own.
    next.emplace(QuickPolls({"--port", std::to_string(sim.Port()), "--fault", "refuse@Connect"}));
    ASSERT_TRUE(next->Running()) << next->Error();
    next->Set("LED", "Run", "Blink");
    next->Set("KeySwitch", "Value", "STOP");
    ASSERT_TRUE(log.FindState(SessionState::kReconnecting));
    next->Control({{"command", "clear-faults"}});
    ExpectRestoredWithFirstValues(log, *next, "LED");
    ExpectRestoredWithFirstValues(log, *next, "KeySwitch");
}

TEST_F(SessionLifecycle, GivesUpAfterItsAttempts) {
    Session session(plc, kPlcPath, log.States(), Fast(2));
    const Subscription watch = session.Watch("LED", log.Changes());
    ASSERT_TRUE(log.FindChange("LED"));
    Fault("http500");
    const std::optional<size_t> gaveUp = log.FindState(SessionState::kGaveUp);
    ASSERT_TRUE(gaveUp);
    EXPECT_EQ(log.EventAt(*gaveUp).attempt, 2u);
    EXPECT_EQ(log.EventAt(*gaveUp).code, EFP_PARSER_ERROR);
    EXPECT_EQ(session.State().state, SessionState::kGaveUp);
    try {
        session.Get("LED");
        ADD_FAILURE() << "no connection is left";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), EFP_CONNECTION_FAILURE);
    }
}

// A write whose answer broke off may have been applied: the failure goes to the caller, and the
// session reconnects without sending it again.
TEST_F(SessionLifecycle, NeverRepeatsAWrite) {
    Session session(plc, kPlcPath, log.States(), Fast());
    Fault("reset@SetFeature*1");
    try {
        session.Set("KeySwitch", {{"Value", "STOP"}});
        ADD_FAILURE() << "the broken answer is a failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), EFP_CONNECTION_FAILURE);
    }
    ASSERT_TRUE(log.FindState(SessionState::kRestored));
    EXPECT_EQ(ValueOf(session.Get("KeySwitch"), "Value"), "STOP") << "it was applied all the same";
    EXPECT_EQ(sim.Records("SetFeature").size(), 1u);
}

TEST_F(SessionLifecycle, DestroyingDuringABackoffDoesNotWaitItOut) {
    std::optional<Session> session;
    session.emplace(plc, kPlcPath, log.States(), Backoff{60s, 2.0, 60s, 0.0, 0});
    const Subscription watch = session->Watch("LED", log.Changes());
    Fault("http500@GetChangedFeature");
    ASSERT_TRUE(log.FindState(SessionState::kReconnecting));
    const auto start = Clock::now();
    session.reset();
    EXPECT_LT(Clock::now() - start, 30s) << "far less than the minute of the backoff";
}

TEST_F(SessionLifecycle, DestroyingDuringAReconnectClosesWhatItOpened) {
    std::optional<Session> session;
    session.emplace(plc, kPlcPath, log.States(), Fast());
    const Subscription watch = session->Watch("LED", log.Changes());
    Fault("delay:1500@Connect");
    Fault("http500@GetChangedFeature*1");
    ASSERT_TRUE(log.FindState(SessionState::kReconnecting));
    ASSERT_TRUE(sim.WaitForHeld(1)) << "the reconnecting Connect is held";
    session.reset();
    // The lost connection was closed without a word; the new one says Disconnect, once its
    // Connect is answered, after the session has gone.
    EXPECT_TRUE(WaitUntil([&] { return sim.Records("Disconnect").size() == 1u; }, 10s, 1ms));
    EXPECT_EQ(sim.Records("Connect").size(), 2u);
    EXPECT_EQ(sim.Records("Disconnect").size(), 1u);
}

// How long a release takes while the controller is gone: the component sends each request 11
// times, 1 s apart, and the release sends two (the first unregistration and the Disconnect).
TEST_F(SessionLifecycle, ReleaseWhileTheControllerIsGoneTakesTheSendRetries) {
    std::optional<Session> session;
    session.emplace(plc, kPlcPath, log.States(), Fast());
    const Subscription watch = session->Watch("LED", log.Changes());
    ASSERT_TRUE(log.FindChange("LED"));
    sim.Stop();
    const auto start = Clock::now();
    session.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    RecordProperty("release_ms", static_cast<int>(took.count()));
    std::cout << "release with the controller gone took " << took.count() << " ms\n";
    EXPECT_LT(took, 30s) << "the bound the header gives, with room for a loaded machine";
}

}  // namespace
}  // namespace sorvik::test
