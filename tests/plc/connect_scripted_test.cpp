// Connect against answers no simulator gives: a scripted server on loopback answers each
// connection with the text of a row, so that what Connect hands out can be seen for each.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include "connection/fake_sink.h"
#include "connection/simulator_session.h"
#include "support/fixture_http_server.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using sorvik::test::CFixtureHttpServer;
using sorvik::test::ConnectionRef;
using sorvik::test::Strings;
using sorvik::test::Texts;

// One feature with one attribute, so a row that hands out anything must give exactly LED and Run.
const std::u16string kLed =
    u"<Feature><Name>LED</Name><Attribute><Name>Run</Name></Attribute></Feature>";

// Carries a ConnectionID whatever the result, so a refused or wrong answer still names a
// connection, and the test can show that none is handed out for it.
std::u16string Message(const std::u16string& result, const std::u16string& method,
                       const std::u16string& body) {
    return u"<Message><Header><ConnectionID>7</ConnectionID><Result>" + result +
           u"</Result><Method>" + method + u"</Method></Header><Body>" + body +
           u"</Body></Message>";
}

TEST(ConnectScripted, FailuresHandOutWhatWasReadAndNoConnection) {
    const struct {
        const char* label;
        std::u16string answer;
        LONG code;
        Texts names;
    } rows[] = {
        {"refused with a feature list",
         Message(u"FAILED", u"Connect", kLed),
         EfpCode(EFP_CONNECT_FAILED),
         {u"LED"}},
        {"an empty name after a good feature",
         Message(u"OK", u"Connect", kLed + u"<Feature><Name></Name></Feature>"),
         EfpCode(EFP_PARSER_ERROR),
         {u"LED"}},
        {"the body before a wrong Method",
         u"<Message><Body>" + kLed + u"</Body><Header><Method>Browse</Method></Header></Message>",
         EfpCode(EFP_PARSER_ERROR),
         {u"LED"}},
        {"OK but the Browse method",
         Message(u"OK", u"Browse", kLed),
         EfpCode(EFP_PARSER_ERROR),
         {}},
    };
    CFixtureHttpServer server;
    sorvik::test::CTempStore store(sorvik::test::PortSettings(server.Port()));
    CIPlc plc(sorvik::test::TestApp());
    for (const auto& row : rows) {
        server.Push(sorvik::test::Answer(sorvik::test::Utf16Le(row.answer)));
        CStringHolder path(u"127.0.0.1\\PLC_1\\Tavix");
        IFeature* created = nullptr;
        VARIANT names;
        VARIANT attributes;
        VariantInit(&names);
        VariantInit(&attributes);
        LONG result = -1;
        EXPECT_EQ(plc.Connect(path.Get(), &created, &names, &attributes, &result), S_OK);
        auto connection = ConnectionRef::Adopt(created);
        EXPECT_EQ(result, row.code) << row.label;
        EXPECT_EQ(created, nullptr) << row.label;
        EXPECT_EQ(Strings(names), row.names) << row.label;
        if (row.names.empty()) {
            EXPECT_EQ(names.vt, VT_EMPTY) << row.label;
            EXPECT_EQ(attributes.vt, VT_EMPTY) << row.label;
        } else {
            ASSERT_EQ(attributes.vt, VT_ARRAY | VT_VARIANT) << row.label;
            const VARIANT& first = static_cast<const VARIANT*>(attributes.parray->pvData)[0];
            EXPECT_EQ(Strings(first), Texts{u"Run"}) << row.label;
        }
        VariantClear(&names);
        VariantClear(&attributes);
    }
    EXPECT_EQ(server.Requests().size(), std::size(rows)) << "no Disconnect for a failed Connect";
}

}  // namespace
