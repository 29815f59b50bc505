#include "notification/changed_feature_messages.h"

#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

#include "attribute_text.h"
#include "messaging/result_print.h"

using namespace sorvik::core;

namespace {

// "name[attr=value;...]" per changed feature, space-separated.
OleString Describe(const CChangedFeatureAnswer& answer) {
    OleString text;
    for (ULONG k = 0; k < answer.names.GetCount(); ++k) {
        if (k > 0)
            text += OLESTR(" ");
        text += BstrView(answer.names.GetAt(k));
        text += sorvik::test::AttributeText(answer.attributeNames.GetAt(k), answer.values.GetAt(k));
    }
    return text;
}

struct CAnswerCase {
    const char* row;
    const OLECHAR* answer;
    EFP_ERROR code;
    bool timedOut;
    const OLECHAR* serverContext;
    const OLECHAR* features;
};

const CAnswerCase kAnswers[] = {
    {"two changes",
     OLESTR("<Message><Header><ServerContext>42</ServerContext><Result>OK</Result>"
            "<Method>GetChangedFeature</Method></Header><Body>"
            "<Feature><Name>KeySwitch</Name><Attribute><Name>Pos</Name><Value>1</Value>"
            "</Attribute></Feature><Feature><Name>LED</Name><Attribute><Name>Run</Name>"
            "<Value>On</Value></Attribute><Attribute><Name>Err</Name><Value></Value>"
            "</Attribute></Feature></Body></Message>"),
     EFP_SUCCESS, false, OLESTR("42"), OLESTR("KeySwitch[Pos=1] LED[Run=On;Err=]")},
    {"TimeOut",
     OLESTR("<Message><Header><ServerContext>7</ServerContext><Result>OK</Result>"
            "<TimeOut>1</TimeOut><Method>GetChangedFeature</Method></Header><Body></Body>"
            "</Message>"),
     EFP_SUCCESS, true, OLESTR("7"), OLESTR("")},
    {"empty TimeOut still counts",
     OLESTR("<M><Header><Result>OK</Result><TimeOut></TimeOut></Header></M>"), EFP_SUCCESS, true,
     OLESTR(""), OLESTR("")},
    {"missing ServerContext reads empty",
     OLESTR("<M><Header><Result>OK</Result></Header><Body><Feature><Name>LED</Name>"
            "</Feature></Body></M>"),
     EFP_SUCCESS, false, OLESTR(""), OLESTR("LED-")},
    {"refusing Result before ServerContext hides it",
     OLESTR("<M><Header><Result>Busy</Result><ServerContext>9</ServerContext>"
            "<TimeOut></TimeOut></Header><Body><Feature><Name>LED</Name></Feature></Body></M>"),
     EFP_GET_CHANGED_FEATURE_FAILED, false, OLESTR(""), OLESTR("LED-")},
    {"ServerContext before a refusing Result is read",
     OLESTR("<M><Header><ServerContext>9</ServerContext><Result>Busy</Result></Header></M>"),
     EFP_GET_CHANGED_FEATURE_FAILED, false, OLESTR("9"), OLESTR("")},
    {"wrong Method",
     OLESTR("<M><Header><Result>OK</Result><Method>GetFeature</Method></Header></M>"),
     EFP_PARSER_ERROR, false, OLESTR(""), OLESTR("")},
    {"not a tree", OLESTR("<Message><Header>"), EFP_PARSER_ERROR, false, OLESTR(""), OLESTR("")},
    {"empty Feature Name stops after earlier features",
     OLESTR("<M><Body><Feature><Name>A</Name></Feature><Feature><Name></Name></Feature>"
            "<Feature><Name>C</Name></Feature></Body></M>"),
     EFP_PARSER_ERROR, false, OLESTR(""), OLESTR("A-")},
    {"empty Attribute Name",
     OLESTR("<M><Body><Feature><Name>A</Name><Attribute><Name></Name><Value>1</Value>"
            "</Attribute></Feature></Body></M>"),
     EFP_PARSER_ERROR, false, OLESTR(""), OLESTR("")},
    {"Attribute without Value or Name",
     OLESTR("<M><Body><Feature><Name>A</Name><Attribute><Name>x</Name></Attribute>"
            "<Attribute></Attribute></Feature></Body></M>"),
     EFP_SUCCESS, false, OLESTR(""), OLESTR("A[x=;=]")},
    {"Feature without Name keeps an empty name",
     OLESTR("<M><Body><Feature><Attribute><Name>x</Name><Value>1</Value></Attribute>"
            "</Feature></Body></M>"),
     EFP_SUCCESS, false, OLESTR(""), OLESTR("[x=1]")},
    {"other children ignored",
     OLESTR("<M><Info>1</Info><Header><Extra>2</Extra><Result>OK</Result></Header><Body>"
            "<Note>3</Note><Feature><Id>4</Id><Name>A</Name><Attribute><Unit>V</Unit>"
            "<Name>x</Name><Value>5</Value></Attribute></Feature></Body></M>"),
     EFP_SUCCESS, false, OLESTR(""), OLESTR("A[x=5]")},
    {"second Body restarts at index 0",
     OLESTR("<M><Body><Feature><Name>A</Name></Feature><Feature><Name>B</Name></Feature>"
            "</Body><Body><Feature><Name>C</Name><Attribute><Name>x</Name><Value>1</Value>"
            "</Attribute></Feature></Body></M>"),
     EFP_SUCCESS, false, OLESTR(""), OLESTR("C[x=1]")},
    {"last ServerContext wins",
     OLESTR("<M><Header><ServerContext>1</ServerContext><ServerContext>2</ServerContext>"
            "</Header></M>"),
     EFP_SUCCESS, false, OLESTR("2"), OLESTR("")},
};

TEST(ChangedFeatureMessages, ParsesAnswers) {
    for (const CAnswerCase& c : kAnswers) {
        SCOPED_TRACE(c.row);
        CChangedFeatureAnswer answer;
        EXPECT_EQ(ParseGetChangedFeatureAnswer(OleStringView(c.answer), answer), Result(c.code));
        EXPECT_EQ(answer.timedOut, c.timedOut);
        EXPECT_EQ(answer.serverContext.View(), OleStringView(c.serverContext));
        EXPECT_EQ(Describe(answer), c.features);
    }
}

// One answer object serves every poll: nothing of the previous answer may survive.
TEST(ChangedFeatureMessages, ParseEmptiesThePreviousAnswer) {
    CChangedFeatureAnswer answer;
    ASSERT_EQ(ParseGetChangedFeatureAnswer(
                  OLESTR("<M><Header><ServerContext>5</ServerContext><TimeOut></TimeOut>"
                         "</Header><Body><Feature><Name>A</Name></Feature></Body></M>"),
                  answer),
              Result(EFP_SUCCESS));
    EXPECT_EQ(ParseGetChangedFeatureAnswer(OLESTR("<M><Header>"), answer),
              Result(EFP_PARSER_ERROR));
    EXPECT_FALSE(answer.timedOut);
    EXPECT_TRUE(answer.serverContext.View().empty());
    EXPECT_EQ(answer.names.Get().vt, VT_EMPTY);
    EXPECT_EQ(answer.attributeNames.Get().vt, VT_EMPTY);
    EXPECT_EQ(answer.values.Get().vt, VT_EMPTY);
}

struct CRequestCase {
    const char* row;
    // An initializer_list does not own its elements. The braces written directly in the static
    // table give them the table's lifetime; a row copied from a function's local list would be
    // left pointing at a dead array.
    std::initializer_list<const OLECHAR*> names;
    const OLECHAR* serverContext;
    const OLECHAR* body;
};

const CRequestCase kRequests[] = {
    {"two features in list order",
     {OLESTR("KeySwitch"), OLESTR("LED")},
     OLESTR("ctx"),
     OLESTR("<Body><Feature><Name>KeySwitch</Name></Feature><Feature><Name>LED</Name></Feature>"
            "</Body>")},
    {"only connection checks", {}, OLESTR(""), OLESTR("<Body></Body>")},
    {"text is not escaped",
     {OLESTR("a<b&c")},
     OLESTR("<&>"),
     OLESTR("<Body><Feature><Name>a<b&c</Name></Feature></Body>")},
};

TEST(ChangedFeatureMessages, BuildsRequests) {
    for (const CRequestCase& c : kRequests) {
        SCOPED_TRACE(c.row);
        CSafeArrayStringData names;
        ASSERT_EQ(names.Redim(static_cast<ULONG>(c.names.size())), SAFEARRAY_OK);
        ULONG i = 0;
        for (const OLECHAR* name : c.names)
            ASSERT_EQ(names.SetAt(i++, name), SAFEARRAY_OK);
        CStringHolder request;
        const CRequestHeader header{OLESTR("host-1a2b"), c.serverContext, OLESTR("C-9")};
        ASSERT_EQ(BuildGetChangedFeatureRequest(header, names, request), Result(EFP_SUCCESS));
        const OleString expected =
            OLESTR("<Message><Header><ClientID>host-1a2b</ClientID><ServerContext>") +
            OleString(c.serverContext) +
            OLESTR(
                "</ServerContext><ConnectionID>C-9</ConnectionID><Result></Result>"
                "<Method>GetChangedFeature</Method></Header>") +
            c.body + OLESTR("</Message>");
        EXPECT_EQ(request.View(), expected);
    }
}

}  // namespace
