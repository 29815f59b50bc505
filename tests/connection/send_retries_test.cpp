// The send retries against sorvik-controller: a request that changes the controller reaches it
// once however late it answers, a read is tried again as SendRetries says, and a connection that
// is refused is tried again SendRetryPause apart for every request.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_sink.h"
#include "registration_session.h"
#include "support/raw_http.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

constexpr LONG kConnectionFailure = EfpCode(EFP_CONNECTION_FAILURE);
// Release reports nothing.
constexpr LONG kNoResult = -1;
constexpr const char16_t* kPath = u"127.0.0.1\\PLC_1\\Tavix";

// Today's pauses, so that the store's SendRetryPause is the pause. Lives as long as the process,
// as a poller may finish its last poll after its test.
CSorvikApp& TodaysPausesApp() {
    static CSorvikApp* const app = new CSorvikApp;
    return *app;
}

// One simulator, a store of the row's settings and a connection to the first controller.
struct CRetrySession {
    explicit CRetrySession(std::initializer_list<std::string_view> settings)
        : sim({"--long-poll-ms", "50"}, true), store(PortSettings(sim.Port(), settings)) {
        plc = std::make_unique<CIPlc>(TodaysPausesApp());
    }

    LONG Connect(ConnectionRef& into) {
        CStringHolder path{OleStringView(kPath)};
        VARIANT names;
        VARIANT attributes;
        VariantInit(&names);
        VariantInit(&attributes);
        LONG result = -1;
        IFeature* raw = nullptr;
        EXPECT_EQ(plc->Connect(path.Get(), &raw, &names, &attributes, &result), S_OK);
        into = ConnectionRef::Adopt(raw);
        VariantClear(&names);
        VariantClear(&attributes);
        return result;
    }
    void Fault(const std::string& fault) const {
        sim.Control({{"command", "fault"}, {"fault", fault}});
    }
    size_t Count(const std::string& method) const { return sim.Records(method).size(); }

    CControllerProcess sim;
    CTempStore store;
    std::unique_ptr<CIPlc> plc;
    CFakeSink sink;  // outlives the connection that may hold it
    ConnectionRef connection;
};

LONG WriteKeySwitch(IFeature* connection) {
    CStringHolder name(u"KeySwitch");
    VARIANT names;
    VARIANT values;
    SetTexts(names, {u"Value"});
    SetTexts(values, {u"STOP"});
    LONG result = -1;
    EXPECT_EQ(connection->SetFeature(name.Get(), names, values, &result), S_OK);
    VariantClear(&names);
    VariantClear(&values);
    return result;
}

struct CLateRow {
    const char* method;
    // Runs the request on a connection that is open; the fault holds every answer to it.
    std::function<LONG(CRetrySession&)> request;
    LONG code;
    size_t arrivals;  // of the method, at the controller, counted from the fault on
};

// Every answer comes after the ReceiveTimeout: a controller that has the request, and may apply
// it, but answers too late.
TEST(SendRetries, ALateAnswerRepeatsOnlyTheReads) {
    const std::vector<CLateRow> rows = {
        {"SetFeature", [](CRetrySession& s) { return WriteKeySwitch(s.connection.Get()); },
         kConnectionFailure, 1},
        {"GetFeature", [](CRetrySession& s) { return Read(s.connection.Get(), u"KeySwitch"); },
         kConnectionFailure, 3},
        {"Connect",
         [](CRetrySession& s) {
             ConnectionRef second;
             return s.Connect(second);
         },
         kConnectionFailure, 1},
        {"RegisterFeature",
         [](CRetrySession& s) {
             LONG id = 0;
             return Register(s.connection.Get(), &s.sink, u"LED", 1, &id);
         },
         kConnectionFailure, 1},
        {"UnregisterFeature",
         [](CRetrySession& s) {
             LONG id = 0;
             EXPECT_EQ(Register(s.connection.Get(), &s.sink, u"LED", 1, &id), 0);
             s.Fault("delay:400@UnregisterFeature");
             return Unregister(s.connection.Get(), id);
         },
         kConnectionFailure, 1},
        {"Disconnect",
         [](CRetrySession& s) {
             s.connection.Reset();
             return kNoResult;
         },
         kNoResult, 1},
    };
    for (const CLateRow& row : rows) {
        CRetrySession setup({DwordLine("ReceiveTimeout", 150), DwordLine("SendRetries", 2),
                             DwordLine("SendRetryPause", 0)});
        ASSERT_TRUE(setup.sim.Running()) << setup.sim.Error();
        ASSERT_EQ(setup.Connect(setup.connection), 0) << row.method;
        const size_t before = setup.Count(row.method);
        // The unregistration sets its own fault once its registration is through.
        if (std::string(row.method) != "UnregisterFeature")
            setup.Fault(std::string("delay:400@") + row.method);
        EXPECT_EQ(row.request(setup), row.code) << row.method;
        EXPECT_EQ(setup.Count(row.method) - before, row.arrivals) << row.method;
    }
}

bool Refused(const CControllerProcess& sim) {
    return !PostMessage(sim.Port(), "<Message/>", "/goform/Request?", 2s).connected;
}

struct CRefusedRow {
    const char* row;
    DWORD retries, pause;
    LONG code;
    size_t writes;  // refused SetFeature requests that reached the controller later
};

// The controller stops listening for 1.5 s (long enough for a loaded machine to see it refuse
// and write meanwhile): the write is tried again after a refusal, as often and as far apart as
// the settings say.
TEST(SendRetries, ARefusedWriteIsTriedAgainAsTheSettingsSay) {
    const CRefusedRow rows[] = {
        {"SendRetries 0: one attempt", 0, 3000, kConnectionFailure, 0},
        {"a retry after the pause finds it listening again", 1, 3000, 0, 1},
        {"a retry without a pause is refused too", 1, 0, kConnectionFailure, 0},
    };
    for (const CRefusedRow& row : rows) {
        CRetrySession setup(
            {DwordLine("SendRetries", row.retries), DwordLine("SendRetryPause", row.pause)});
        ASSERT_TRUE(setup.sim.Running()) << setup.sim.Error();
        ASSERT_EQ(setup.Connect(setup.connection), 0) << row.row;
        // A write that went out whole first: its counts must not speak for the refused one.
        ASSERT_EQ(WriteKeySwitch(setup.connection.Get()), 0) << row.row;
        setup.Fault("stop-listening:1500");
        ASSERT_TRUE(WaitUntil([&] { return Refused(setup.sim); }, 5s, 5ms)) << row.row;
        EXPECT_EQ(WriteKeySwitch(setup.connection.Get()), row.code) << row.row;
        ASSERT_TRUE(WaitUntil([&] { return !Refused(setup.sim); }, 10s, 20ms)) << row.row;
        EXPECT_EQ(setup.Count("SetFeature"), 1 + row.writes) << row.row;
    }
}

}  // namespace
}  // namespace sorvik::test
