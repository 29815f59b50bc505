// A poll answer that names a feature the connection was never offered, which no simulator
// sends: a scripted server answers each exchange in turn, so the poller meets exactly that.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include "registration_session.h"
#include "support/fixture_http_server.h"
#include "support/test_app.h"

namespace sorvik::test {
namespace {

// The header text lands between Result and Method, which is where a ServerContext goes;
// ConnectionID is fixed at 7 and Result at OK.
std::string Message(const std::string& method, const std::string& header, const std::string& body) {
    return "<Message><Header><ConnectionID>7</ConnectionID><Result>OK</Result>" + header +
           "<Method>" + method + "</Method></Header><Body>" + body + "</Body></Message>";
}

CFixtureReply Reply(const std::string& text,
                    CFixtureReply::EEnding ending = CFixtureReply::EEnding::kClose) {
    CFixtureReply reply = Answer(Utf16Le(std::u16string(text.begin(), text.end())));
    reply.ending = ending;
    return reply;
}

// KeySwitch, which the Connect answer below does not offer, stands before LED, so a poller that
// stopped at the unknown name would lose the LED change.
const std::string kChanges =
    Message("GetChangedFeature", "<ServerContext>6</ServerContext>",
            FeatureBody("KeySwitch", {{"Value", "STOP"}}) + FeatureBody("LED", {{"Run", "Off"}}));

TEST(RegistrationScriptedConcurrency, AnswerNamingAFeatureTheConnectionLacksDeliversTheRest) {
    CFixtureHttpServer server;
    const CLeftovers baseline = CLeftovers::Baseline();
    CTempStore store(PortSettings(server.Port()));
    CIPlc plc(sorvik::test::TestApp());
    server.Push(Reply(Message("Connect", "", FeatureBody("LED") + FeatureBody("Error"))));
    server.Push(Reply(Message("RegisterFeature", "<ServerContext>5</ServerContext>",
                              FeatureBody("LED", {{"Run", "On"}}))));
    // The first poll overlapped the registration, so its answer is dropped and asked again.
    server.Push(Reply(kChanges));
    server.Push(Reply(kChanges));
    server.Push(Reply(Message("GetChangedFeature", "<TimeOut></TimeOut>", ""),
                      CFixtureReply::EEnding::kHold));
    server.Push(Reply(Message("UnregisterFeature", "", FeatureBody("LED"))));
    server.Push(Reply(Message("Disconnect", "", "")));

    CFakeSink sink;
    CStringHolder path(u"127.0.0.1\\PLC_1\\Tavix");
    IFeature* caller = nullptr;
    VARIANT names;
    VARIANT attributes;
    VariantInit(&names);
    VariantInit(&attributes);
    LONG result = -1;
    ASSERT_EQ(plc.Connect(path.Get(), &caller, &names, &attributes, &result), S_OK);
    VariantClear(&names);
    VariantClear(&attributes);
    ASSERT_EQ(result, 0);
    LONG id = 0;
    ASSERT_EQ(Register(caller, &sink, u"LED", 3, &id), 0);
    ASSERT_TRUE(server.WaitForRequests(5)) << "the third poll waits";

    const std::vector<CFeatureChange> changes = sink.Changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].feature, u"LED");
    EXPECT_EQ(changes[1].values, Texts{u"Off"});
    const std::vector<std::string> requests = server.Requests();
    EXPECT_NE(requests[3].find(Utf16Le(u"<ServerContext>5</ServerContext>")), std::string::npos)
        << "the dropped answer's context was not kept";
    EXPECT_NE(requests[4].find(Utf16Le(u"<ServerContext>6</ServerContext>")), std::string::npos)
        << "the delivered answer's context was";

    EXPECT_EQ(caller->Release(), 1u);
    ASSERT_TRUE(server.WaitForRequests(7));
    server.ReleaseHeld();
    EXPECT_TRUE(NothingLeftBeyond(baseline));
    EXPECT_EQ(sink.references, 0);
}

}  // namespace
}  // namespace sorvik::test
