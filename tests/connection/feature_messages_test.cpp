#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <string>
#include <vector>

#include "connection/feature_messages.h"
#include "fake_sink.h"
#include "messaging/result_print.h"
#include "support/com_values.h"

using namespace sorvik::core;

namespace {

using sorvik::test::Strings;
using sorvik::test::Texts;

// The parse functions return an int, 0 for success, so the expected failures are put through
// EfpCode as well.
constexpr int kParserError = EfpCode(EFP_PARSER_ERROR);

// The header fragment lands in front of Method. The order matters to the parser: with kRefused as
// the header, the refusal is read before the Method is. An answer that needs Method first is
// written out by hand.
OleString Answer(const OleString& method, const OleString& header, const OleString& body) {
    return OLESTR("<Message><Header>") + header + OLESTR("<Method>") + method +
           OLESTR("</Method></Header><Body>") + body + OLESTR("</Body></Message>");
}

// attributes is raw XML and goes in unchecked, so a row can pass nothing, or an Attribute with
// children the parser does not expect.
OleString Feature(const OleString& name, const OleString& attributes) {
    return OLESTR("<Feature><Name>") + name + OLESTR("</Name>") + attributes + OLESTR("</Feature>");
}

// An empty name still writes its Name element, which is a different case from leaving the element
// out.
OleString Attribute(const OleString& name, const OleString& value) {
    return OLESTR("<Attribute><Name>") + name + OLESTR("</Name><Value>") + value +
           OLESTR("</Value></Attribute>");
}

const OleString kOk = OLESTR("<Result>OK</Result>");
const OleString kRefused = OLESTR("<Result>FAILED</Result>");

// Redim comes first because it gives the list its size; SetAt then fills the indices 0 to size -
// 1.
void Fill(CSafeArrayStringData& list, const Texts& texts) {
    list.Redim(static_cast<ULONG>(texts.size()));
    for (ULONG i = 0; i < texts.size(); ++i) {
        list.SetAt(i, OleStringView(texts[i]));
    }
}

struct CReadRow {
    const char* label;
    OleString answer;
    int code;
    Texts names;
    Texts values;
};

TEST(FeatureAnswers, GetFeatureReadsAttributesInAnswerOrder) {
    const OleString get = OLESTR("GetFeature");
    const OleString ab = Attribute(OLESTR("A"), OLESTR("1")) + Attribute(OLESTR("B"), OLESTR("2"));
    const CReadRow rows[] = {
        {"two attributes",
         Answer(get, kOk, Feature(OLESTR("LED"), ab)),
         0,
         {OLESTR("A"), OLESTR("B")},
         {OLESTR("1"), OLESTR("2")}},
        {"two Features append",
         Answer(get, kOk,
                Feature(OLESTR("LED"), Attribute(OLESTR("A"), OLESTR("1"))) +
                    Feature(OLESTR("LED"), Attribute(OLESTR("B"), OLESTR("2")))),
         0,
         {OLESTR("A"), OLESTR("B")},
         {OLESTR("1"), OLESTR("2")}},
        {"Attribute without Value",
         Answer(get, kOk, Feature(OLESTR("LED"), OLESTR("<Attribute><Name>A</Name></Attribute>"))),
         0,
         {OLESTR("A")},
         {OLESTR("")}},
        {"Feature without Name",
         Answer(get, kOk,
                OLESTR("<Feature>") + Attribute(OLESTR("A"), OLESTR("1")) + OLESTR("</Feature>")),
         0,
         {OLESTR("A")},
         {OLESTR("1")}},
        {"third kind of Attribute child",
         Answer(
             get, kOk,
             Feature(OLESTR("LED"), OLESTR("<Attribute><Name>A</Name><Unit>s</Unit></Attribute>"))),
         kParserError,
         {},
         {}},
        {"empty attribute Name",
         Answer(get, kOk, Feature(OLESTR("LED"), Attribute(OLESTR(""), OLESTR("1")))),
         kParserError,
         {},
         {}},
        {"another feature's Name",
         Answer(get, kOk, Feature(OLESTR("Led"), ab)),
         kParserError,
         {},
         {}},
        {"refusal before a wrong Method is still read",
         Answer(OLESTR("SetFeature"), kRefused, Feature(OLESTR("LED"), ab)),
         EfpCode(EFP_GET_FEATURE_FAILED),
         {OLESTR("A"), OLESTR("B")},
         {OLESTR("1"), OLESTR("2")}},
        {"wrong Method first",
         OLESTR("<Message><Header><Method>SetFeature</Method>") + kRefused +
             OLESTR("</Header></Message>"),
         kParserError,
         {},
         {}},
        {"no message: the caller's lists stay",
         OLESTR("plain text"),
         kParserError,
         {OLESTR("mine")},
         {OLESTR("v")}},
    };
    for (const CReadRow& row : rows) {
        CSafeArrayStringData names;
        CSafeArrayStringData values;
        Fill(names, {OLESTR("mine")});
        Fill(values, {OLESTR("v")});
        CStringHolder answer{OleStringView(row.answer)};
        EXPECT_EQ(ResultNumber(CFeatureMessages::ParseGetFeatureAnswer(answer.Get(), OLESTR("LED"),
                                                                       names, values)),
                  row.code)
            << row.label;
        EXPECT_EQ(Strings(names.Get()), row.names) << row.label;
        EXPECT_EQ(Strings(values.Get()), row.values) << row.label;
    }
}

struct CRegisterRow {
    const char* label;
    OleString answer;
    int code;
    bool timeOut;
    OleString context;
    Texts names;
};

TEST(FeatureAnswers, RegisterFeatureReadsContextTimeOutAndTheLastFeature) {
    const OleString reg = OLESTR("RegisterFeature");
    const OleString ab = Attribute(OLESTR("A"), OLESTR("1")) + Attribute(OLESTR("B"), OLESTR("2"));
    const CRegisterRow rows[] = {
        {"context, TimeOut and two attributes",
         Answer(reg,
                OLESTR("<ServerContext>c-7</ServerContext>") + kOk + OLESTR("<TimeOut></TimeOut>"),
                Feature(OLESTR("LED"), ab)),
         0,
         true,
         OLESTR("c-7"),
         {OLESTR("A"), OLESTR("B")}},
        {"no ServerContext gives the empty text",
         Answer(reg, kOk, Feature(OLESTR("LED"), ab)),
         0,
         false,
         OLESTR(""),
         {OLESTR("A"), OLESTR("B")}},
        {"the later context wins",
         Answer(reg,
                OLESTR("<ServerContext>1</ServerContext><ServerContext>2</ServerContext>") + kOk,
                OLESTR("")),
         0,
         false,
         OLESTR("2"),
         {}},
        {"each Feature writes from the start",
         Answer(reg, kOk,
                Feature(OLESTR("LED"), ab) +
                    Feature(OLESTR("LED"), Attribute(OLESTR("C"), OLESTR("3")))),
         0,
         false,
         OLESTR(""),
         {OLESTR("C")}},
        {"a third kind of Attribute child is ignored",
         Answer(
             reg, kOk,
             Feature(OLESTR("LED"), OLESTR("<Attribute><Name>A</Name><Unit>s</Unit></Attribute>"))),
         0,
         false,
         OLESTR(""),
         {OLESTR("A")}},
        {"refused",
         Answer(reg, kRefused, OLESTR("")),
         EfpCode(EFP_REGISTER_FEATURE_FAILED),
         false,
         OLESTR(""),
         {}},
        {"another feature's Name",
         Answer(reg, kOk, Feature(OLESTR("KeySwitch"), ab)),
         kParserError,
         false,
         OLESTR(""),
         {}},
    };
    for (const CRegisterRow& row : rows) {
        CSafeArrayStringData names;
        CSafeArrayStringData values;
        Fill(names, {OLESTR("stale")});
        bool timeOut = true;
        CStringHolder context(OLESTR("stale"));
        CStringHolder answer{OleStringView(row.answer)};
        EXPECT_EQ(ResultNumber(CFeatureMessages::ParseRegisterFeatureAnswer(
                      answer.Get(), OLESTR("LED"), timeOut, context, names, values)),
                  row.code)
            << row.label;
        EXPECT_EQ(timeOut, row.timeOut) << row.label;
        EXPECT_FALSE(context.IsNull()) << row.label;
        EXPECT_EQ(OleString(context.View()), row.context) << row.label;
        EXPECT_EQ(Strings(names.Get()), row.names) << row.label;
    }
}

struct CCodeRow {
    const char* label;
    int (*read)(BSTR answer);
    OleString answer;
    int code;
};

int ReadSet(BSTR answer) {
    return ResultNumber(CFeatureMessages::ParseSetFeatureAnswer(answer, OLESTR("LED")));
}
int ReadUnregister(BSTR answer) {
    return ResultNumber(CFeatureMessages::ParseUnregisterFeatureAnswer(answer, OLESTR("LED")));
}
int ReadDisconnect(BSTR answer) {
    return ResultNumber(CFeatureMessages::ParseDisconnectAnswer(answer));
}

TEST(FeatureAnswers, SetUnregisterAndDisconnectCheckOnlyWhatTheyMust) {
    const OleString led = Feature(OLESTR("LED"), Attribute(OLESTR("A"), OLESTR("1")));
    const CCodeRow rows[] = {
        {"set ok", ReadSet, Answer(OLESTR("SetFeature"), kOk, led), 0},
        {"set without Feature", ReadSet, Answer(OLESTR("SetFeature"), kOk, OLESTR("")), 0},
        {"set other Name", ReadSet,
         Answer(OLESTR("SetFeature"), kOk, Feature(OLESTR("Led"), OLESTR(""))), kParserError},
        {"set refused", ReadSet, Answer(OLESTR("SetFeature"), kRefused, led),
         EfpCode(EFP_SET_FEATURE_FAILED)},
        {"set wrong Method", ReadSet, Answer(OLESTR("GetFeature"), kOk, led), kParserError},
        {"unregister ok", ReadUnregister, Answer(OLESTR("UnregisterFeature"), kOk, led), 0},
        {"unregister without Feature", ReadUnregister,
         Answer(OLESTR("UnregisterFeature"), kOk, OLESTR("")), 0},
        {"unregister other Name", ReadUnregister,
         Answer(OLESTR("UnregisterFeature"), kOk, Feature(OLESTR("KeySwitch"), OLESTR(""))),
         kParserError},
        {"unregister refused", ReadUnregister,
         Answer(OLESTR("UnregisterFeature"), kRefused, OLESTR("")),
         EfpCode(EFP_UNREGISTER_FEATURE_FAILED)},
        {"disconnect ok", ReadDisconnect, Answer(OLESTR("Disconnect"), kOk, OLESTR("")), 0},
        {"disconnect ok in another case", ReadDisconnect,
         Answer(OLESTR("Disconnect"), OLESTR("<Result>ok</Result>"), OLESTR("")),
         EfpCode(EFP_DISCONNECT_FAILED)},
        {"disconnect with a Body element", ReadDisconnect, Answer(OLESTR("Disconnect"), kOk, led),
         kParserError},
        {"disconnect wrong Method", ReadDisconnect, Answer(OLESTR("Connect"), kOk, OLESTR("")),
         kParserError},
        {"no message", ReadDisconnect, OLESTR("plain text"), kParserError},
    };
    for (const CCodeRow& row : rows) {
        CStringHolder answer{OleStringView(row.answer)};
        EXPECT_EQ(row.read(answer.Get()), row.code) << row.label;
    }
    EXPECT_EQ(ReadSet(nullptr), kParserError) << "a null answer is no message";
}

class FeatureRequests : public ::testing::Test {
  protected:
    OleString Text() const { return OleString(request.View()); }

    // The first argument comes out as ClientID and the second as ConnectionID in every request
    // below.
    CFeatureMessages messages{OLESTR("host-1a2b"), OLESTR("conn-9")};
    // Each Build call replaces the text, so one holder can serve several requests in a row.
    CStringHolder request;
};

// Stops after ClientID because RegisterFeature puts its ServerContext between that and
// ConnectionID. The ID must match the one given to messages.
const OleString kHeader = OLESTR("<Message><Header><ClientID>host-1a2b</ClientID>");

TEST_F(FeatureRequests, GetFeatureSendsOneAttributePerNameAndEmptyMissingValues) {
    CSafeArrayStringData names;
    CSafeArrayStringData values;
    Fill(names, {OLESTR("A"), OLESTR("B"), OLESTR("C")});
    Fill(values, {OLESTR("1"), OLESTR("2")});
    ASSERT_EQ(messages.BuildGetFeatureRequest(OLESTR("LED"), names, values, request),
              Result(EFP_SUCCESS));
    EXPECT_EQ(Text(),
              kHeader +
                  OLESTR("<ConnectionID>conn-9</ConnectionID><Result></Result>") OLESTR(
                      "<Method>GetFeature</Method></Header><Body><Feature><Name>LED</Name>") +
                  Attribute(OLESTR("A"), OLESTR("1")) + Attribute(OLESTR("B"), OLESTR("2")) +
                  Attribute(OLESTR("C"), OLESTR("")) + OLESTR("</Feature></Body></Message>"));
}

TEST_F(FeatureRequests, SetFeatureWithoutAttributesCarriesOnlyTheName) {
    CSafeArrayStringData none;
    ASSERT_EQ(messages.BuildSetFeatureRequest(OLESTR("KeySwitch"), none, none, request),
              Result(EFP_SUCCESS));
    EXPECT_EQ(Text(), kHeader +
                          OLESTR("<ConnectionID>conn-9</ConnectionID><Result></Result>")
                              OLESTR("<Method>SetFeature</Method></Header><Body>") +
                          Feature(OLESTR("KeySwitch"), OLESTR("")) + OLESTR("</Body></Message>"));
}

TEST_F(FeatureRequests, RegisterFeatureCarriesTheServerContext) {
    ASSERT_EQ(messages.BuildRegisterFeatureRequest(OLESTR("ctx"), OLESTR("LED"), request),
              Result(EFP_SUCCESS));
    EXPECT_EQ(Text(),
              kHeader +
                  OLESTR("<ServerContext>ctx</ServerContext><ConnectionID>conn-9</ConnectionID>")
                      OLESTR("<Result></Result><Method>RegisterFeature</Method></Header><Body>") +
                  Feature(OLESTR("LED"), OLESTR("")) + OLESTR("</Body></Message>"));
}

TEST_F(FeatureRequests, DisconnectAndUnregisterFeature) {
    ASSERT_EQ(messages.BuildDisconnectRequest(request), Result(EFP_SUCCESS));
    EXPECT_EQ(Text(),
              kHeader + OLESTR("<ConnectionID>conn-9</ConnectionID><Result></Result>")
                            OLESTR("<Method>Disconnect</Method></Header><Body></Body></Message>"));
    ASSERT_EQ(messages.BuildUnregisterFeatureRequest(OLESTR("LED"), request), Result(EFP_SUCCESS));
    EXPECT_EQ(Text(), kHeader +
                          OLESTR("<ConnectionID>conn-9</ConnectionID><Result></Result>")
                              OLESTR("<Method>UnregisterFeature</Method></Header><Body>") +
                          Feature(OLESTR("LED"), OLESTR("")) + OLESTR("</Body></Message>"));
}

// A "<" inside a text would start a tag of its own: "x</Name>" would close the element it was put
// into. The characters ">" and "&" are let through, as "a > b & c" shows.
TEST(RequestText, OnlyAnOpeningBracketIsUnsafe) {
    const struct {
        OleString text;
        bool safe;
    } rows[] = {{OLESTR(""), true},          {OLESTR("a > b & c"), true}, {OLESTR("<"), false},
                {OLESTR("x</Name>"), false}, {OLESTR("PLC_1"), true},     {OLESTR("1<2"), false}};
    for (const auto& row : rows) {
        // The rows are plain ASCII, so narrowing each character for the failure message loses
        // nothing.
        EXPECT_EQ(CFeatureMessages::IsSafeText(row.text), row.safe)
            << std::string(row.text.begin(), row.text.end());
    }
    // A list without elements has nothing to refuse, so the answer is true.
    CSafeArrayStringData list;
    EXPECT_TRUE(CFeatureMessages::AreSafeTexts(list));
    // The offending text is last and the two before it pass, so the check has to go through the
    // whole list to find it.
    Fill(list, {OLESTR("Value"), OLESTR("a&b"), OLESTR("<Attribute>")});
    EXPECT_FALSE(CFeatureMessages::AreSafeTexts(list));
}

}  // namespace
