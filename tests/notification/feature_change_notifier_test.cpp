// The notifier's poller against sorvik-controller on loopback, driven through a stand-in owner:
// deliveries, TimeOut answers, registrations that overlap a poll, connection checks alone, the
// report of a lost connection, and the thread's end with its reference given back.
#include "notification/feature_change_notifier.h"

#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

#include <future>
#include <memory>

#include "fake_notifier_owner.h"
#include "messaging/result_print.h"
#include "poller_session.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace sorvik::test {
namespace {

using CLog = CFakeNotifierOwner::CLog;
using std::chrono::milliseconds;
using std::chrono::seconds;

const OleString kLedOff = OLESTR("LED[Run=Off;Stop=Off;Error=Off;Maintenance=Off]");

std::string Context(const std::string& body) {
    return Field(body, "ServerContext").value_or("<none>");
}

// The Body of a request, tags included.
std::string BodyOf(const std::string& request) {
    const size_t start = request.find("<Body>");
    const size_t end = request.find("</Body>");
    if (start == std::string::npos || end == std::string::npos)
        return "<none>";
    return request.substr(start, end + 7 - start);
}

std::string NamesBody(std::initializer_list<std::string_view> names) {
    std::string body = "<Body>";
    for (std::string_view name : names)
        body += FeatureBody(name);
    return body + "</Body>";
}

std::string Next(const std::string& context) {
    return std::to_string(std::stoull(context) + 1);
}

class FeatureChangeNotifierConcurrency : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(session.sim.Running()) << session.sim.Error(); }

    // Registers LED at the controller and at the owner, and starts polling with its context.
    void StartWatchingLed() {
        id = session.Connect();
        ASSERT_FALSE(id.empty());
        context = session.RegisterAtController(id, "LED");
        owner.Register(OLESTR("LED"));
        owner.StoreContext(Ole(context));
        ASSERT_EQ(session.StartPoller(notifier, id), Result(EFP_SUCCESS));
        ASSERT_TRUE(session.sim.WaitForHeld(1));
    }

    bool WaitForPolls(size_t count, milliseconds bound = seconds(20)) {
        return owner.WaitFor([&](const CLog& log) { return log.polls.size() >= count; }, bound);
    }

    // Empties the owner's tables and waits for the thread to give its reference back.
    void EndPoller() {
        owner.Unregister(OLESTR("LED"));
        owner.Unregister(OLESTR("KeySwitch"));
        owner.AddConnectionCheck(-owner.GetConnectionCheckCount());
        ASSERT_TRUE(owner.WaitFor(
            [](const CLog& log) { return log.referencesReleased == log.referencesAdded; }));
        EXPECT_FALSE(notifier.IsPollerRunning());
    }

    void TearDown() override {
        if (notifier.IsPollerRunning())
            EndPoller();
    }

    CPollerSession session;
    CFakeNotifierOwner owner{{OLESTR("KeySwitch"), OLESTR("LED"), OLESTR("Error")}};
    CFeatureChangeNotifier notifier{owner, sorvik::test::TestApp()};
    std::string id;
    std::string context;
};

TEST_F(FeatureChangeNotifierConcurrency, DeliversChangesAndCarriesTheNewContext) {
    StartWatchingLed();
    session.sim.Set("LED", "Run", "Off");
    ASSERT_TRUE(owner.WaitFor([](const CLog& log) { return !log.deliveries.empty(); }));
    ASSERT_TRUE(WaitForPolls(2));
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    EXPECT_EQ(owner.Snapshot().deliveries, std::vector<OleString>{kLedOff});
    EXPECT_EQ(owner.StoredContext(), Ole(Next(context)));
    const std::vector<std::string> polls = session.Polls();
    ASSERT_GE(polls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Field(polls[i], "ClientID"), "fakehost-1f2e");
        EXPECT_EQ(Field(polls[i], "ConnectionID"), id);
        EXPECT_EQ(BodyOf(polls[i]), NamesBody({"LED"}));
    }
    EXPECT_EQ(Context(polls[0]), context);
    EXPECT_EQ(Context(polls[1]), Next(context));
}

// Deliveries wait for "DELNOTIFY", so no registration goes and no close runs while sinks are
// called; the context is stored under it too.
TEST_F(FeatureChangeNotifierConcurrency, DeliveryWaitsForTheMethodLock) {
    StartWatchingLed();
    {
        CMethodSync held(owner.GetMethodLockObject(), OLESTR("DELNOTIFY"));
        session.sim.Set("LED", "Run", "Off");
        ASSERT_TRUE(session.sim.WaitForHeld(0));
        EXPECT_FALSE(owner.WaitFor([](const CLog& log) { return !log.deliveries.empty(); },
                                   milliseconds(500)));
        EXPECT_EQ(owner.StoredContext(), Ole(context));
    }
    ASSERT_TRUE(owner.WaitFor([](const CLog& log) { return !log.deliveries.empty(); }));
    EXPECT_EQ(owner.Snapshot().deliveries, std::vector<OleString>{kLedOff});
}

// A change of a feature nobody registered moves the controller's cursor, so the TimeOut
// answers carry a context newer than the stored one: it must not be taken over.
TEST_F(FeatureChangeNotifierConcurrency, TimeOutAnswersDeliverNothingAndKeepTheContext) {
    StartWatchingLed();
    session.sim.Set("KeySwitch", "Value", "STOP");
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_TRUE(owner.Snapshot().deliveries.empty());
    EXPECT_EQ(owner.StoredContext(), Ole(context));
    for (const std::string& poll : session.Polls())
        EXPECT_EQ(Context(poll), context);
}

// The registration stores a newer context than the overlapping answer's: that answer is
// dropped, and the next poll names the new feature and carries the registration's context.
TEST_F(FeatureChangeNotifierConcurrency, RegistrationDuringAPollDiscardsItsAnswer) {
    StartWatchingLed();
    notifier.BeginRegistration();
    session.sim.Set("LED", "Run", "Off");
    ASSERT_TRUE(session.sim.WaitForHeld(0));
    session.sim.Set("KeySwitch", "Value", "STOP");
    const std::string registered = session.RegisterAtController(id, "KeySwitch");
    owner.Register(OLESTR("KeySwitch"));
    owner.StoreContext(Ole(registered));
    notifier.EndRegistration();

    ASSERT_TRUE(WaitForPolls(2));
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    EXPECT_TRUE(owner.Snapshot().deliveries.empty());
    EXPECT_EQ(owner.StoredContext(), Ole(registered));
    const std::vector<std::string> polls = session.Polls();
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(Context(polls[1]), registered);
    EXPECT_EQ(BodyOf(polls[1]), NamesBody({"KeySwitch", "LED"}));

    session.sim.Set("KeySwitch", "Value", "RUN");
    ASSERT_TRUE(owner.WaitFor([](const CLog& log) { return !log.deliveries.empty(); }));
    EXPECT_EQ(owner.Snapshot().deliveries, std::vector<OleString>{OLESTR("KeySwitch[Value=RUN]")});
}

// Two registrations begun and one ended: the poller keeps waiting after its answer.
TEST_F(FeatureChangeNotifierConcurrency, PendingRegistrationHoldsTheNextPoll) {
    StartWatchingLed();
    notifier.BeginRegistration();
    notifier.BeginRegistration();
    notifier.EndRegistration();
    session.sim.Set("LED", "Run", "Off");
    ASSERT_TRUE(session.sim.WaitForHeld(0));
    EXPECT_FALSE(WaitForPolls(2, milliseconds(1000))) << "polled again while one was pending";
    // As the registration would: its answer's context covers the change.
    owner.StoreContext(Ole(Next(context)));
    notifier.EndRegistration();
    ASSERT_TRUE(WaitForPolls(2));
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    EXPECT_TRUE(owner.Snapshot().deliveries.empty());
    const std::vector<std::string> polls = session.Polls();
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(Context(polls[1]), Next(context));
}

// With nothing but a connection check, a refused poll is no failure but a pause (5 s in the
// component).
TEST_F(FeatureChangeNotifierConcurrency, OnlyConnectionChecksPollWithAnEmptyBodyAndBackOff) {
    session.sim.Control({{"command", "fault"}, {"fault", "refuse@GetChangedFeature*1"}});
    id = session.Connect();
    owner.AddConnectionCheck();
    ASSERT_EQ(session.StartPoller(notifier, id), Result(EFP_SUCCESS));
    ASSERT_TRUE(WaitForPolls(1));
    EXPECT_FALSE(WaitForPolls(2, ShortBackOff() * 2 / 5)) << "no pause after the refusal";
    ASSERT_TRUE(WaitForPolls(2, seconds(30)));
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    EXPECT_TRUE(owner.Snapshot().lostCodes.empty());
    for (const std::string& poll : session.Polls())
        EXPECT_EQ(BodyOf(poll), "<Body></Body>");
}

// With a feature registered, a refused poll counts towards ReconnectAttempt (1 here).
TEST_F(FeatureChangeNotifierConcurrency, RefusedPollsReportTheConnectionLost) {
    StartWatchingLed();
    session.sim.Control({{"command", "fault"}, {"fault", "refuse@GetChangedFeature"}});
    session.sim.Set("KeySwitch", "Value", "STOP");
    ASSERT_TRUE(owner.WaitFor([](const CLog& log) { return !log.lostCodes.empty(); }));
    ASSERT_TRUE(owner.WaitFor(
        [](const CLog& log) { return log.referencesReleased == log.referencesAdded; }));
    const CLog log = owner.Snapshot();
    EXPECT_EQ(log.lostCodes, std::vector<int>{EfpCode(EFP_GET_CHANGED_FEATURE_FAILED)});
    EXPECT_EQ(log.polls.size(), 3u) << "the held poll, then two refused ones";
    EXPECT_FALSE(notifier.IsPollerRunning());
}

// Every row against the same stopped simulator, at once: each poller reads its setting when it
// starts, so the next row's setting is written only once the previous poller has asked.
TEST_F(FeatureChangeNotifierConcurrency, ReconnectAttemptCountsFailedPollsWithTheSimulatorGone) {
    struct CRow {
        DWORD reconnectAttempt;
        size_t polls;
    };
    const CRow rows[] = {{0, 1}, {1, 2}, {3, 4}};
    id = session.Connect();
    ASSERT_FALSE(id.empty());
    session.sim.Stop();
    const size_t threadsBefore = ThreadBaseline();

    std::vector<std::unique_ptr<CFakeNotifierOwner>> owners;
    std::vector<std::unique_ptr<CFeatureChangeNotifier>> notifiers;
    for (const CRow& row : rows) {
        session.WriteSettings(row.reconnectAttempt);
        owners.push_back(
            std::make_unique<CFakeNotifierOwner>(std::vector<OleString>{OLESTR("LED")}));
        owners.back()->Register(OLESTR("LED"));
        owners.back()->AddConnectionCheck();
        notifiers.push_back(
            std::make_unique<CFeatureChangeNotifier>(*owners.back(), sorvik::test::TestApp()));
        ASSERT_EQ(session.StartPoller(*notifiers.back(), id), Result(EFP_SUCCESS));
        ASSERT_TRUE(owners.back()->WaitFor([](const CLog& log) { return !log.polls.empty(); }));
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "ReconnectAttempt " << rows[i].reconnectAttempt);
        // A refused connection is retried by the channel ten times per poll.
        ASSERT_TRUE(owners[i]->WaitFor([](const CLog& log) { return log.referencesReleased > 0; },
                                       seconds(120)));
        const CLog log = owners[i]->Snapshot();
        EXPECT_EQ(log.lostCodes, std::vector<int>{EfpCode(EFP_CONNECTION_FAILURE)});
        EXPECT_EQ(log.polls.size(), rows[i].polls);
        EXPECT_EQ(log.referencesAdded, 1);
        EXPECT_EQ(log.referencesReleased, 1);
        EXPECT_FALSE(notifiers[i]->IsPollerRunning());
    }
    EXPECT_TRUE(WaitForThreadCount(threadsBefore));
}

TEST_F(FeatureChangeNotifierConcurrency, EndsWhenTheTablesEmptyAndGivesBackItsReference) {
    notifier.WaitForPollerEnd();
    const size_t threadsBefore = ThreadBaseline();
    StartWatchingLed();
    EXPECT_TRUE(notifier.IsPollerRunning());
    EXPECT_GT(ThreadCount(), threadsBefore);
    // A running poller keeps the strings it was started with.
    EXPECT_EQ(session.StartPoller(notifier, "other-id"), Result(EFP_SUCCESS));
    EXPECT_EQ(owner.Snapshot().referencesAdded, 1);

    owner.Unregister(OLESTR("LED"));
    ASSERT_TRUE(owner.WaitFor([](const CLog& log) { return log.referencesReleased == 1; }));
    notifier.WaitForPollerEnd();
    EXPECT_FALSE(notifier.IsPollerRunning());
    EXPECT_TRUE(WaitForThreadCount(threadsBefore));
    for (const std::string& poll : session.Polls())
        EXPECT_EQ(Field(poll, "ConnectionID"), id);

    // A new start after the end copies the strings afresh.
    const std::string second = session.Connect();
    session.RegisterAtController(second, "LED");
    owner.Register(OLESTR("LED"));
    const size_t pollsBefore = session.Polls().size();
    ASSERT_EQ(session.StartPoller(notifier, second), Result(EFP_SUCCESS));
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    const std::vector<std::string> polls = session.Polls();
    ASSERT_GT(polls.size(), pollsBefore);
    EXPECT_EQ(Field(polls.back(), "ConnectionID"), second);
    EndPoller();
    EXPECT_EQ(owner.Snapshot().referencesAdded, 2);
    EXPECT_TRUE(WaitForThreadCount(threadsBefore));
}

// The wait begins while the poller still waits for its held poll, and ends with the thread.
TEST_F(FeatureChangeNotifierConcurrency, WaitForPollerEndReturnsOnceTheThreadHasEnded) {
    StartWatchingLed();
    owner.Unregister(OLESTR("LED"));
    auto waited = std::async(std::launch::async, [&] { notifier.WaitForPollerEnd(); });
    ASSERT_EQ(waited.wait_for(seconds(20)), std::future_status::ready) << "never woken";
    EXPECT_FALSE(notifier.IsPollerRunning());
    EXPECT_TRUE(owner.WaitFor([](const CLog& log) { return log.referencesReleased == 1; }));
}

}  // namespace
}  // namespace sorvik::test
