// The registering methods against sorvik-controller: first values and later changes in
// registration order, TimeOut answers, a registration while a poll waits, and sinks that call
// back into their connection. Every test ends with nothing left behind.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "registration_session.h"

namespace sorvik::test {
namespace {

using Names = std::vector<std::string>;

class RegistrationConcurrency : public testing::Test {
  protected:
    // Held polls are answered by a change or by the Disconnect, so they may wait long.
    explicit RegistrationConcurrency(std::vector<std::string> args = {"--long-poll-ms", "5000"})
        : session(std::move(args)) {}

    void SetUp() override { ASSERT_TRUE(session.sim.Running()) << session.sim.Error(); }
    void TearDown() override {
        connection.Reset();
        EXPECT_TRUE(NothingLeftBeyond(baseline));
    }

    void Open() {
        connection = ConnectionRef::Adopt(session.Connect());
        ASSERT_NE(connection.Get(), nullptr);
    }

    CLeftovers baseline = CLeftovers::Baseline();
    CRegistrationSession session;
    const std::thread::id testThread = std::this_thread::get_id();
    CCallLog log;
    CFakeSink first;
    CFakeSink second;
    ConnectionRef connection;
};

TEST_F(RegistrationConcurrency, ChangesReachTwoSinksInRegistrationOrder) {
    Open();
    log.Watch(first, "first");
    log.Watch(second, "second");
    LONG firstId = 0;
    LONG secondId = 0;
    ASSERT_EQ(Register(connection.Get(), &first, u"LED", 11, &firstId), 0);
    EXPECT_EQ(log.Names(), Names{"first"}) << "the first values come before the call returns";
    ASSERT_EQ(Register(connection.Get(), &second, u"LED", 22, &secondId), 0);
    EXPECT_EQ(log.Names(), (Names{"first", "first", "second"})) << "every sink of the feature";
    EXPECT_EQ(firstId, 1);
    EXPECT_EQ(secondId, 2);

    LONG again = -7;
    EXPECT_EQ(Register(connection.Get(), &first, u"LED", 33, &again),
              EfpCode(EFP_ALREADY_REGISTERED));
    EXPECT_EQ(again, -7);
    EXPECT_EQ(session.Count("RegisterFeature"), 2u) << "the refused one sent nothing";

    session.sim.Set("LED", "Run", "Off");
    ASSERT_TRUE(WaitUntil([&] { return log.Size() >= 5; }));
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    EXPECT_EQ(log.Names(), (Names{"first", "first", "second", "first", "second"}));
    const struct {
        const char* label;
        CFakeSink& sink;
        LONG cookie;
        LONG id;
    } rows[] = {{"first", first, 11, firstId}, {"second", second, 22, secondId}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::vector<CFeatureChange> changes = row.sink.Changes();
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.front().values, kLedValues) << "the RegisterFeature answer's values";
        const CFeatureChange& last = changes.back();
        EXPECT_EQ(last.feature, u"LED");
        EXPECT_EQ(last.cookie, row.cookie);
        EXPECT_EQ(last.id, row.id);
        EXPECT_EQ(last.names, kLedNames);
        EXPECT_EQ(last.values, (Texts{u"Off", u"Off", u"Off", u"Off"}));
    }
    connection.Reset();
    EXPECT_EQ(session.Count("UnregisterFeature"), 2u);
    EXPECT_EQ(session.Count("Disconnect"), 1u);
}

// The answer to the poll in flight while a registration runs is dropped: the registration's
// server context is newer. The next poll names the new feature and carries that context.
TEST_F(RegistrationConcurrency, RegistrationWhileAPollWaitsDiscardsThatAnswer) {
    Open();
    LONG firstId = 0;
    ASSERT_EQ(Register(connection.Get(), &first, u"LED", 1, &firstId), 0);
    // A poll cycle first, so that the later discard is the registration's doing.
    session.sim.Set("LED", "Run", "Off");
    ASSERT_TRUE(WaitUntil([&] { return first.Changes().size() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return session.Polls().size() == 3; }));
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    const std::string context =
        Field(session.Bodies("GetChangedFeature")[0], "ServerContext").value_or("<none>");

    // The controller keeps the registration waiting; meanwhile LED changes, which answers the
    // held poll.
    session.sim.Control({{"command", "fault"}, {"fault", "delay:3000@RegisterFeature*1"}});
    std::thread changer([&] {
        if (WaitUntil([&] { return session.Count("RegisterFeature") == 2; }))
            session.sim.Set("LED", "Run", "On");
    });
    LONG secondId = 0;
    EXPECT_EQ(Register(connection.Get(), &second, u"KeySwitch", 2, &secondId), 0);
    changer.join();

    ASSERT_TRUE(WaitUntil([&] { return session.Polls().size() == 4; }));
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    const std::string later = std::to_string(std::stoull(context) + 1);
    const std::string newest = std::to_string(std::stoull(context) + 2);
    EXPECT_EQ(session.Polls(), (Names{context + ":LED", context + ":LED", later + ":LED",
                                      newest + ":KeySwitch,LED"}));
    EXPECT_EQ(first.Changes().size(), 2u) << "the discarded answer reached nobody";
    const std::vector<CFeatureChange> registered = second.Changes();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].values, Texts{u"RUN"});

    session.sim.Set("KeySwitch", "Value", "STOP");
    ASSERT_TRUE(WaitUntil([&] { return second.Changes().size() == 2; }));
    EXPECT_EQ(second.Changes().back().values, Texts{u"STOP"});
    EXPECT_EQ(first.Changes().size(), 2u);
}

// On the poller's first delivery, one sink lets go of its registration and its connection
// check from inside the call: the other sink of that delivery is still called, and the sink is
// not called again.
TEST_F(RegistrationConcurrency, SinkUnregistersFromInsideItsCallback) {
    Open();
    LONG firstId = 0;
    LONG checkId = 0;
    LONG secondId = 0;
    std::atomic<LONG> unregistered{-1};
    std::atomic<LONG> uncheck{-1};
    first.onChange = [&](LONG) {
        if (std::this_thread::get_id() == testThread || unregistered != -1)
            return;
        unregistered = Unregister(connection.Get(), firstId);
        uncheck = UnregisterCheck(connection.Get(), checkId);
    };
    ASSERT_EQ(Register(connection.Get(), &first, u"LED", 1, &firstId), 0);
    ASSERT_EQ(RegisterCheck(connection.Get(), &first, &checkId), 0);
    ASSERT_EQ(Register(connection.Get(), &second, u"LED", 2, &secondId), 0);
    ASSERT_EQ(first.Changes().size(), 2u);

    session.sim.Set("LED", "Run", "Off");
    ASSERT_TRUE(WaitUntil([&] { return second.Changes().size() == 2; }));
    EXPECT_EQ(unregistered, EfpCode(EFP_SUCCESS));
    EXPECT_EQ(uncheck, EfpCode(EFP_SUCCESS));
    EXPECT_EQ(first.Changes().size(), 3u);
    EXPECT_TRUE(WaitUntil([&] { return first.references == 0; })) << "both records are gone";
    EXPECT_EQ(session.Count("UnregisterFeature"), 1u);

    session.sim.Set("LED", "Run", "On");
    ASSERT_TRUE(WaitUntil([&] { return second.Changes().size() == 3; }));
    EXPECT_EQ(first.Changes().size(), 3u);
}

// A sink that holds the caller's only reference and drops it while it is being called: the
// connection closes with messages and is destroyed once the call and the poller are done.
TEST_F(RegistrationConcurrency, SinkReleasesItsConnectionFromInsideItsCallback) {
    const struct {
        const char* label;
        bool onPoller;
    } rows[] = {{"the first values, inside RegisterFeature", false},
                {"a change, on the poller's thread", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const size_t unregistrations = session.Count("UnregisterFeature");
        const size_t disconnects = session.Count("Disconnect");
        CFakeSink sink;
        std::atomic<IFeature*> held{session.Connect()};
        ASSERT_NE(held.load(), nullptr);
        sink.onChange = [&](LONG) {
            if ((std::this_thread::get_id() != testThread) != row.onPoller)
                return;
            if (IFeature* owned = held.exchange(nullptr))
                owned->Release();
        };
        LONG id = 0;
        EXPECT_EQ(Register(held.load(), &sink, u"LED", 1, &id), 0);
        if (row.onPoller)
            session.sim.Set("LED", "Run", "Off");
        EXPECT_TRUE(WaitUntil([&] { return held.load() == nullptr; }));
        EXPECT_TRUE(NothingLeftBeyond(baseline));
        EXPECT_EQ(sink.references, 0);
        EXPECT_EQ(session.Count("UnregisterFeature"), unregistrations + 1);
        EXPECT_EQ(session.Count("Disconnect"), disconnects + 1);
    }
}

std::string TimeOutModelPath() {
    return (std::filesystem::temp_directory_path() /
            ("sorvik-timeout-model-" + std::to_string(getpid()) + ".json"))
        .string();
}

// A controller whose LED answers RegisterFeature with TimeOut.
std::string WriteTimeOutModel() {
    std::ofstream(TimeOutModelPath()) << R"({"controllers": [{"name": "PLC_1", "type": "Tavix",
        "features": [{"name": "KeySwitch", "attributes": {"Value": "RUN"}},
                     {"name": "LED", "timeOut": true, "attributes": {"Run": "On", "Stop": "Off",
                                                       "Error": "Off", "Maintenance": "Off"}}]}]})";
    return TimeOutModelPath();
}

class TimeOutRegistrationConcurrency : public RegistrationConcurrency {
  protected:
    TimeOutRegistrationConcurrency()
        : RegistrationConcurrency({"--config", WriteTimeOutModel(), "--long-poll-ms", "500"}) {}
    ~TimeOutRegistrationConcurrency() override { std::filesystem::remove(TimeOutModelPath()); }
};

// A RegisterFeature answer with TimeOut gives its values to the new sink alone; poll answers
// with TimeOut deliver nothing and leave the stored context as it was, even when they carry a
// newer one (a change of a feature nobody registered moves the controller's cursor).
TEST_F(TimeOutRegistrationConcurrency, TimeOutAnswersReachOnlyWhomTheyConcern) {
    Open();
    log.Watch(first, "first");
    log.Watch(second, "second");
    LONG id = 0;
    ASSERT_EQ(Register(connection.Get(), &first, u"LED", 1, &id), 0);
    ASSERT_EQ(Register(connection.Get(), &second, u"LED", 2, &id), 0);
    EXPECT_EQ(log.Names(), (Names{"first", "second"}));
    EXPECT_EQ(second.Changes().at(0).values, kLedValues);

    session.sim.Set("KeySwitch", "Value", "STOP");
    ASSERT_TRUE(WaitUntil([&] { return session.Polls().size() >= 4; }));
    EXPECT_EQ(log.Size(), 2u);
    const Names polls = session.Polls();
    for (size_t i = 1; i < polls.size(); ++i)
        EXPECT_EQ(polls[i], polls[0]) << "poll " << i;
}

// Refusals keep nothing: no record, no reference on the sink, no poller, *id untouched.
TEST(Registration, RefusalsKeepNothing) {
    const CLeftovers baseline = CLeftovers::Baseline();
    CRegistrationSession session;
    ASSERT_TRUE(session.sim.Running()) << session.sim.Error();
    CFakeSink sink;
    auto connection = ConnectionRef::Adopt(session.Connect());
    ASSERT_NE(connection.Get(), nullptr);
    const CLeftovers connected = CLeftovers::Now();
    const LONG paramInvalid = EfpCode(EFP_PARAM_INVALID);
    const LONG refused = EfpCode(EFP_REGISTER_FEATURE_FAILED);
    const struct {
        const char* label;
        IFeatureSink* sink;
        const char16_t* name;
        bool withId;
        const char* fault;
        LONG code;
        size_t sent;
    } rows[] = {
        {"no sink", nullptr, u"LED", true, nullptr, paramInvalid, 0},
        {"no name", &sink, nullptr, true, nullptr, paramInvalid, 0},
        {"no id", &sink, u"LED", false, nullptr, paramInvalid, 0},
        {"not offered", &sink, u"Nothing", true, nullptr, EfpCode(EFP_FEATURE_INVALID), 0},
        {"another letter case", &sink, u"led", true, nullptr, EfpCode(EFP_FEATURE_INVALID), 0},
        {"outside the catalogue's registrable ones", &sink, u"Personality", true, nullptr, refused,
         0},
        {"refused by the controller", &sink, u"LED", true, "refuse@RegisterFeature*1", refused, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.fault != nullptr)
            session.sim.Control({{"command", "fault"}, {"fault", row.fault}});
        const size_t sent = session.Count("RegisterFeature");
        CStringHolder name(row.name);
        VARIANT cookie;
        VariantInit(&cookie);
        LONG id = -7;
        LONG result = -1;
        EXPECT_EQ(connection->RegisterFeature(row.sink, name.Get(), cookie,
                                              row.withId ? &id : nullptr, &result),
                  S_OK);
        EXPECT_EQ(result, row.code);
        EXPECT_EQ(id, -7);
        EXPECT_EQ(session.Count("RegisterFeature"), sent + row.sent);
        EXPECT_EQ(sink.references, 0);
        EXPECT_TRUE(CLeftovers::Now().AtMost(connected)) << CLeftovers::Now();
    }

    LONG id = -7;
    LONG result = -1;
    EXPECT_EQ(RegisterCheck(connection.Get(), nullptr, &id), paramInvalid);
    EXPECT_EQ(connection->RegisterConnectionCheck(&sink, nullptr, &result), S_OK);
    EXPECT_EQ(result, paramInvalid);
    EXPECT_EQ(id, -7);
    CStringHolder led(u"LED");
    VARIANT cookie;
    VariantInit(&cookie);
    EXPECT_EQ(connection->RegisterFeature(&sink, led.Get(), cookie, &id, nullptr), E_FAIL);
    EXPECT_EQ(connection->RegisterConnectionCheck(&sink, &id, nullptr), E_FAIL);
    EXPECT_EQ(connection->UnregisterFeature(1, nullptr), E_FAIL);
    EXPECT_EQ(connection->UnregisterConnectionCheck(1, nullptr), E_FAIL);
    EXPECT_EQ(id, -7);
    EXPECT_EQ(sink.references, 0);

    // The two tables count on their own; unknown identifiers are answered by each its way.
    ASSERT_EQ(RegisterCheck(connection.Get(), &sink, &id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(RegisterCheck(connection.Get(), &sink, &id), EfpCode(EFP_ALREADY_REGISTERED));
    ASSERT_EQ(Register(connection.Get(), &sink, u"LED", 1, &id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Unregister(connection.Get(), 4711), EfpCode(EFP_NOTIFICATION_ID_INVALID));
    EXPECT_EQ(UnregisterCheck(connection.Get(), 4711), EfpCode(EFP_SUCCESS));
    EXPECT_EQ(session.Count("UnregisterFeature"), 0u);
    connection.Reset();
    EXPECT_TRUE(NothingLeftBeyond(baseline));
    EXPECT_EQ(sink.references, 0);
}

}  // namespace
}  // namespace sorvik::test
