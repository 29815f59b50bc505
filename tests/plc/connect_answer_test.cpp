#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <optional>

#include "connection/fake_sink.h"
#include "plc/plc.h"
#include "support/com_values.h"

using namespace sorvik::core;

namespace {

using sorvik::test::Strings;
using sorvik::test::Texts;

constexpr int kParserError = EfpCode(EFP_PARSER_ERROR);

// The header comes before the body, so Result and Method are read before any feature. That is why
// the row with the Browse method expects no names although its body lists LED.
std::u16string Answer(const std::u16string& header, const std::u16string& body) {
    return u"<Message><Header>" + header + u"</Header><Body>" + body + u"</Body></Message>";
}

const std::u16string kOk = u"<Result>OK</Result><Method>Connect</Method>";

struct CRow {
    const char* label;
    std::u16string answer;
    int code;
    std::u16string connectionId;
    Texts names;
    // Per feature: its attribute names, or nullopt for an empty variant.
    std::vector<std::optional<Texts>> attributes;
};

TEST(ConnectAnswer, ReadsIdentityFeaturesAndAttributeNames) {
    const std::u16string led =
        u"<Feature><Name>LED</Name><Attribute><Name>Run</Name></Attribute>"
        u"<Attribute><Name>Stop</Name><Value>x</Value></Attribute></Feature>";
    const CRow rows[] = {
        {"identity and one feature",
         Answer(u"<ConnectionID>0000A1</ConnectionID>" + kOk, led),
         0,
         u"0000A1",
         {u"LED"},
         {Texts{u"Run", u"Stop"}}},
        {"a later ConnectionID wins",
         Answer(u"<ConnectionID>1</ConnectionID>" + kOk + u"<ConnectionID>2</ConnectionID>", u""),
         0,
         u"2",
         {},
         {}},
        {"no ConnectionID, no Feature", Answer(kOk, u""), 0, u"", {}, {}},
        {"a Feature without attributes",
         Answer(kOk, u"<Feature><Name>Error</Name></Feature>"),
         0,
         u"",
         {u"Error"},
         {std::nullopt}},
        {"an Attribute without Name adds an empty one",
         Answer(kOk, u"<Feature><Name>X</Name><Attribute><Value>1</Value></Attribute></Feature>"),
         0,
         u"",
         {u"X"},
         {Texts{u""}}},
        {"other body children are skipped",
         Answer(kOk, u"<PLC><Name>P</Name></PLC>" + led),
         0,
         u"",
         {u"LED"},
         {Texts{u"Run", u"Stop"}}},
        {"refused, and the body is still read",
         Answer(u"<Result>FAILED</Result><Method>Connect</Method>", led),
         EfpCode(EFP_CONNECT_FAILED),
         u"",
         {u"LED"},
         {Texts{u"Run", u"Stop"}}},
        {"OK but the Browse method",
         Answer(u"<Result>OK</Result><Method>Browse</Method>", led),
         kParserError,
         u"",
         {},
         {}},
        {"an empty feature Name stops the reading",
         Answer(kOk, led + u"<Feature><Name></Name></Feature>"),
         kParserError,
         u"",
         {u"LED"},
         {Texts{u"Run", u"Stop"}}},
        {"an empty attribute Name",
         Answer(kOk, u"<Feature><Name>X</Name><Attribute><Name></Name></Attribute></Feature>"),
         kParserError,
         u"",
         {},
         {}},
        {"no message", u"Connect OK", kParserError, u"", {}, {}},
    };
    for (const CRow& row : rows) {
        CStringHolder answer{OleStringView(row.answer)};
        CStringHolder connectionId(u"stale");
        CSafeArrayStringData names;
        CSafeArrayVariantData attributes;
        names.Redim(3);
        EXPECT_EQ(
            ResultNumber(CIPlc::ParseConnectAnswer(answer.Get(), connectionId, names, attributes)),
            row.code)
            << row.label;
        EXPECT_EQ(std::u16string(connectionId.View()), row.connectionId) << row.label;
        EXPECT_EQ(Strings(names.Get()), row.names) << row.label;
        ASSERT_EQ(attributes.GetCount(), row.attributes.size()) << row.label;
        for (ULONG i = 0; i < attributes.GetCount(); ++i) {
            const VARIANT element = attributes.GetAt(i);
            const std::optional<Texts> read =
                element.vt == VT_EMPTY ? std::nullopt : std::optional<Texts>(Strings(element));
            EXPECT_EQ(read, row.attributes[i]) << row.label << ", feature " << i;
        }
    }
}

}  // namespace
