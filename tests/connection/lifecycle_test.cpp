// The connection's states with a poller against sorvik-controller: the caller letting go while
// a long poll waits, the poller ending after the last unregistration, the controller lost after
// ReconnectAttempt failed polls, connection checks alone, and a check registered after the
// close. Every test ends with nothing left behind.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <atomic>
#include <memory>

#include "registration_session.h"

namespace sorvik::test {
namespace {

constexpr LONG kConnectionFailure = EfpCode(EFP_CONNECTION_FAILURE);

class LifecycleConcurrency : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(session.sim.Running()) << session.sim.Error(); }
    void TearDown() override {
        connection.Reset();
        EXPECT_TRUE(NothingLeftBeyond(baseline));
    }

    void Open() {
        connection = ConnectionRef::Adopt(session.Connect());
        ASSERT_NE(connection.Get(), nullptr);
    }

    // The methods of the requests after the first `from`, polls left out.
    std::vector<std::string> MethodsSince(size_t from) const {
        std::vector<std::string> methods;
        const std::vector<nlohmann::json> records = session.sim.Records();
        for (size_t i = from; i < records.size(); ++i) {
            const std::string method = records[i].value("method", "");
            if (method != "GetChangedFeature")
                methods.push_back(method);
        }
        return methods;
    }

    CLeftovers baseline = CLeftovers::Baseline();
    CRegistrationSession session{{"--long-poll-ms", "400"}};
    CCheckSink sink;
    ConnectionRef connection;
};

// The release that leaves only the poller's reference unregisters in table order and sends one
// Disconnect, all before it returns; the object goes later, on the poller's thread.
TEST_F(LifecycleConcurrency, CallerLetsGoWhileALongPollWaits) {
    IFeature* caller = session.Connect();
    ASSERT_NE(caller, nullptr);
    LONG id = 0;
    ASSERT_EQ(Register(caller, &sink, u"LED", 1, &id), 0);
    ASSERT_EQ(Register(caller, &sink, u"KeySwitch", 2, &id), 0);
    ASSERT_EQ(RegisterCheck(caller, &sink, &id), 0);
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    const size_t before = session.sim.Records().size();

    EXPECT_EQ(caller->Release(), 1u) << "the poller's reference is left";
    EXPECT_EQ(MethodsSince(before),
              (std::vector<std::string>{"UnregisterFeature", "UnregisterFeature", "Disconnect"}));
    const std::vector<std::string> unregistrations = session.Bodies("UnregisterFeature");
    ASSERT_EQ(unregistrations.size(), 2u);
    EXPECT_EQ(Field(unregistrations[0], "Name"), "LED");
    EXPECT_EQ(Field(unregistrations[1], "Name"), "KeySwitch");
    EXPECT_EQ(sink.references, 0) << "the tables are empty";
    EXPECT_TRUE(sink.Errors().empty());
}

// Monitored back to Connected: the poller ends by itself after its poll, the connection stays
// usable and a new registration starts a new poller.
TEST_F(LifecycleConcurrency, LastUnregistrationEndsThePoller) {
    Open();
    LONG id = 0;
    ASSERT_EQ(Register(connection.Get(), &sink, u"LED", 1, &id), 0);
    EXPECT_GT(CLeftovers::Now().threads, baseline.threads);
    EXPECT_EQ(Unregister(connection.Get(), id), EfpCode(EFP_SUCCESS));
    EXPECT_EQ(Unregister(connection.Get(), id), EfpCode(EFP_NOTIFICATION_ID_INVALID));
    EXPECT_EQ(session.Count("UnregisterFeature"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return CLeftovers::Now().threads <= baseline.threads; }));
    EXPECT_EQ(CLeftovers::Now().objects, baseline.objects + 1) << "the caller still holds it";
    EXPECT_EQ(Read(connection.Get(), u"LED"), EfpCode(EFP_SUCCESS));

    ASSERT_EQ(Register(connection.Get(), &sink, u"LED", 1, &id), 0);
    EXPECT_EQ(id, 2) << "identifiers are not reused";
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    connection.Reset();
    EXPECT_EQ(session.Count("UnregisterFeature"), 2u);
    EXPECT_EQ(session.Count("Disconnect"), 1u);
}

// Each connection reads ReconnectAttempt when its poller starts; with the simulator gone every
// failed poll retries the channel for about ten seconds, so the larger the setting, the later
// the check sink is told, each once, with the code of the last poll.
TEST_F(LifecycleConcurrency, ReconnectAttemptWithTheSimulatorStopped) {
    const DWORD rows[] = {0, 1, 3};
    CCallLog told;
    std::vector<std::unique_ptr<CCheckSink>> sinks;
    std::vector<IFeature*> callers;
    for (const DWORD attempts : rows) {
        session.WriteReconnectAttempt(attempts);
        sinks.push_back(std::make_unique<CCheckSink>());
        sinks.back()->onError = [&told, attempts](LONG) { told.Add(std::to_string(attempts)); };
        callers.push_back(session.Connect());
        ASSERT_NE(callers.back(), nullptr);
        LONG id = 0;
        ASSERT_EQ(Register(callers.back(), sinks.back().get(), u"LED", 1, &id), 0);
        ASSERT_EQ(RegisterCheck(callers.back(), sinks.back().get(), &id), 0);
        ASSERT_TRUE(session.sim.WaitForHeld(callers.size())) << "the poller has read its setting";
    }
    session.sim.Stop();
    ASSERT_TRUE(WaitUntil([&] { return told.Size() == std::size(rows); }, seconds(150)));
    EXPECT_EQ(told.Names(), (std::vector<std::string>{"0", "1", "3"}));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "ReconnectAttempt " << rows[i]);
        EXPECT_EQ(sinks[i]->Errors(), std::vector<LONG>{kConnectionFailure});
        EXPECT_EQ(sinks[i]->references, 0) << "both tables are empty";
        EXPECT_EQ(Read(callers[i], u"LED"), EfpCode(EFP_FEATURE_INVALID)) << "and the features";
        EXPECT_EQ(Unregister(callers[i], 1), EfpCode(EFP_NOTIFICATION_ID_INVALID));
    }
    ASSERT_TRUE(WaitUntil([&] { return CLeftovers::Now().threads <= baseline.threads; }));
    for (IFeature* caller : callers)
        EXPECT_EQ(caller->Release(), 0u);
}

// With nothing but a connection check the polls name no feature, and a refused one is followed
// by a 5 s pause instead of counting as a failure.
TEST_F(LifecycleConcurrency, OnlyConnectionChecksPollWithAnEmptyBodyAndBackOff) {
    session.sim.Control({{"command", "fault"}, {"fault", "refuse@GetChangedFeature*1"}});
    Open();
    LONG id = 0;
    ASSERT_EQ(RegisterCheck(connection.Get(), &sink, &id), 0);
    EXPECT_EQ(id, 1);
    ASSERT_TRUE(WaitUntil([&] { return session.Count("GetChangedFeature") == 1; }));
    EXPECT_FALSE(
        WaitUntil([&] { return session.Count("GetChangedFeature") > 1; }, ShortBackOff() * 2 / 5))
        << "no pause after the refusal";
    ASSERT_TRUE(WaitUntil([&] { return session.Count("GetChangedFeature") > 1; }, seconds(30)));
    EXPECT_TRUE(sink.Errors().empty());
    EXPECT_EQ(session.Count("RegisterFeature"), 0u) << "a check is not told to the controller";
    for (const std::string& poll : session.Bodies("GetChangedFeature"))
        EXPECT_EQ(Field(poll, "Body"), "") << poll;
}

// A check registered on a closed connection keeps the object after the caller's last release
// (that close has nothing to do) until the poller gives up and reports to the check.
TEST_F(LifecycleConcurrency, CheckRegisteredAfterTheCloseKeepsTheObjectUntilLost) {
    IFeature* caller = session.Connect();
    ASSERT_NE(caller, nullptr);
    LONG id = 0;
    ASSERT_EQ(RegisterCheck(caller, &sink, &id), 0);
    const nlohmann::json cut = {{"command", "fault"}, {"fault", "reset@GetChangedFeature"}};
    session.sim.Control(cut);
    ASSERT_TRUE(WaitUntil([&] { return !sink.Errors().empty(); }));
    EXPECT_EQ(sink.Errors(), std::vector<LONG>{kConnectionFailure});
    ASSERT_TRUE(WaitUntil([&] { return CLeftovers::Now().threads <= baseline.threads; }));
    session.sim.Control({{"command", "clear-faults"}});

    // Closed: no features and no registrations, yet a check still registers and polls.
    CFakeSink feature;
    EXPECT_EQ(Register(caller, &feature, u"LED", 1, &id), EfpCode(EFP_FEATURE_INVALID));
    EXPECT_EQ(Unregister(caller, 1), EfpCode(EFP_NOTIFICATION_ID_INVALID));
    CCheckSink late;
    LONG lateId = 0;
    std::atomic<LONG> inside{-1};
    late.onError = [&](LONG) { inside = UnregisterCheck(caller, lateId); };
    ASSERT_EQ(RegisterCheck(caller, &late, &lateId), 0);
    EXPECT_EQ(lateId, 2);
    const size_t polls = session.Count("GetChangedFeature");
    ASSERT_TRUE(WaitUntil([&] { return session.Count("GetChangedFeature") > polls; }));
    EXPECT_EQ(caller->Release(), 1u);
    EXPECT_EQ(CLeftovers::Now().objects, baseline.objects + 1) << "the poller keeps it";

    session.sim.Control(cut);
    ASSERT_TRUE(WaitUntil([&] { return !late.Errors().empty(); }, seconds(30)));
    EXPECT_TRUE(NothingLeftBeyond(baseline));
    EXPECT_EQ(late.Errors(), std::vector<LONG>{kConnectionFailure});
    EXPECT_EQ(inside, EfpCode(EFP_SUCCESS)) << "the table was already empty";
    EXPECT_EQ(sink.Errors().size(), 1u) << "told once";
    EXPECT_EQ(session.Count("Disconnect"), 0u) << "a lost connection is closed without messages";
    EXPECT_EQ(feature.references, 0);
}

}  // namespace
}  // namespace sorvik::test
