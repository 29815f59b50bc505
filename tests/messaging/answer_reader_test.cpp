#include "messaging/answer_reader.h"
#include "messaging/result_print.h"

#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

using namespace sorvik::core;

namespace {

// Logs what the shared walk hands over: "P" once parsed, "F:name=text" per header field,
// "B:n" per body with its child count. Stops with a code at a named field or at a body.
class CRecordingReader : public CAnswerReader {
  public:
    explicit CRecordingReader(ERequestMethod method) : CAnswerReader(method) {}

    OleString log;
    OleString stopAtField;
    EResult bodyCode = Result(EFP_SUCCESS);

  protected:
    void OnParsed() override { log += OLESTR("P"); }
    EResult ReadHeaderField(CXMLNode& field) override {
        log += OLESTR(" F:") + field.GetName() + OLESTR("=") + field.GetText();
        return field.GetName() == stopAtField ? Result(EFP_NO_MEMORY) : Result(EFP_SUCCESS);
    }
    EResult ReadBody(CXMLNode& body) override {
        int children = 0;
        for (CXMLNode* c = body.GetFirstChild(); c != nullptr; c = body.GetNextChild())
            ++children;
        log += OLESTR(" B:") + OleString(1, static_cast<OLECHAR>(OLESTR('0') + children));
        return bodyCode;
    }
};

struct CAnswerCase {
    const char* row;
    const OLECHAR* answer;
    EFP_ERROR code;
    const OLECHAR* log;
};

// Every row reads a Connect answer, so a refusal is EFP_CONNECT_FAILED.
const CAnswerCase kAnswers[] = {
    {"not a tree", OLESTR("<Message><Header>"), EFP_PARSER_ERROR, OLESTR("")},
    {"trailing line break", OLESTR("<Message></Message>\n"), EFP_PARSER_ERROR, OLESTR("")},
    {"accepted",
     OLESTR("<Message><Header><Result>OK</Result><Method>Connect</Method>"
            "<ConnectionID>7</ConnectionID></Header><Body><PLC></PLC></Body></Message>"),
     EFP_SUCCESS, OLESTR("P F:ConnectionID=7 B:1")},
    {"Result in other case", OLESTR("<M><Header><Result>ok</Result></Header></M>"),
     EFP_CONNECT_FAILED, OLESTR("P")},
    {"Result with leading space", OLESTR("<M><Header><Result> OK</Result></Header></M>"),
     EFP_CONNECT_FAILED, OLESTR("P")},
    {"Result with trailing space", OLESTR("<M><Header><Result>OK </Result></Header></M>"),
     EFP_CONNECT_FAILED, OLESTR("P")},
    {"empty Result", OLESTR("<M><Header><Result></Result></Header></M>"), EFP_CONNECT_FAILED,
     OLESTR("P")},
    {"Result with children and no text",
     OLESTR("<M><Header><Result><OK></OK></Result></Header></M>"), EFP_CONNECT_FAILED, OLESTR("P")},
    {"no Result, right Method", OLESTR("<M><Header><Method>Connect</Method></Header></M>"),
     EFP_SUCCESS, OLESTR("P")},
    {"empty header", OLESTR("<M><Header></Header></M>"), EFP_SUCCESS, OLESTR("P")},
    {"other method", OLESTR("<M><Header><Result>OK</Result><Method>Browse</Method></Header></M>"),
     EFP_PARSER_ERROR, OLESTR("P")},
    {"method in other case", OLESTR("<M><Header><Method>connect</Method></Header></M>"),
     EFP_PARSER_ERROR, OLESTR("P")},
    {"wrong Method before refusing Result",
     OLESTR("<M><Header><Method>Browse</Method><Result>NO</Result></Header><Body></Body></M>"),
     EFP_PARSER_ERROR, OLESTR("P")},
    {"refusing Result before wrong Method ends the header",
     OLESTR("<M><Header><X>1</X><Result>NO</Result><Method>Browse</Method><Y>2</Y></Header>"
            "<Body></Body></M>"),
     EFP_CONNECT_FAILED, OLESTR("P F:X=1 B:0")},
    {"root name is free",
     OLESTR("<Answer><Header><Result>OK</Result><Method>Connect</Method></Header></Answer>"),
     EFP_SUCCESS, OLESTR("P")},
    {"declaration hides the envelope",
     OLESTR("<?xml version=\"1.0\"?><Message><Header><Result>NO</Result></Header>"
            "<Body><PLC></PLC></Body></Message>"),
     EFP_SUCCESS, OLESTR("P")},
    {"other root children ignored", OLESTR("<M><Info><Result>NO</Result></Info><Body></Body></M>"),
     EFP_SUCCESS, OLESTR("P B:0")},
    {"names compared exactly", OLESTR("<M><header><Result>NO</Result></header><body></body></M>"),
     EFP_SUCCESS, OLESTR("P")},
    {"refusal in a second Header",
     OLESTR("<M><Header><Result>OK</Result></Header><Header><Result>NO</Result></Header></M>"),
     EFP_CONNECT_FAILED, OLESTR("P")},
    {"wrong method in a later Header after a refusal",
     OLESTR("<M><Header><Result>NO</Result></Header><Body></Body>"
            "<Header><Method>Browse</Method></Header><Body></Body></M>"),
     EFP_PARSER_ERROR, OLESTR("P B:0")},
    {"several bodies in turn", OLESTR("<M><Body><a></a></Body><Body></Body></M>"), EFP_SUCCESS,
     OLESTR("P B:1 B:0")},
};

TEST(AnswerReader, HeaderRuleAndWalk) {
    for (const CAnswerCase& c : kAnswers) {
        SCOPED_TRACE(c.row);
        CRecordingReader reader(ERequestMethod::kConnect);
        EXPECT_EQ(reader.Read(OleStringView(c.answer)), Result(c.code));
        EXPECT_EQ(reader.log, c.log);
    }
}

TEST(AnswerReader, NullAndEmptyAnswersAreNoTree) {
    CRecordingReader reader(ERequestMethod::kBrowse);
    EXPECT_EQ(reader.Read(static_cast<BSTR>(nullptr)), Result(EFP_PARSER_ERROR));
    const BSTR empty = SysAllocString(OLESTR(""));
    EXPECT_EQ(reader.Read(empty), Result(EFP_PARSER_ERROR));
    SysFreeString(empty);
    EXPECT_EQ(reader.log, OLESTR(""));
}

TEST(AnswerReader, ReadsABstr) {
    const BSTR answer = SysAllocString(OLESTR("<M><Header><TimeOut></TimeOut></Header></M>"));
    CRecordingReader reader(ERequestMethod::kGetChangedFeature);
    EXPECT_EQ(reader.Read(answer), Result(EFP_SUCCESS));
    SysFreeString(answer);
    EXPECT_EQ(reader.log, OLESTR("P F:TimeOut="));
}

// A reader's own code ends the read at once, ahead of an earlier refusal.
TEST(AnswerReader, ReaderCodeEndsTheReadAtOnce) {
    const OLECHAR* answer = OLESTR(
        "<M><Header><Result>NO</Result></Header><Body></Body><Header><A>1</A><B>2</B></Header>"
        "<Body></Body></M>");
    CRecordingReader bodyStops(ERequestMethod::kConnect);
    bodyStops.bodyCode = Result(EFP_PARSER_ERROR);
    EXPECT_EQ(bodyStops.Read(OleStringView(answer)), Result(EFP_PARSER_ERROR));
    EXPECT_EQ(bodyStops.log, OLESTR("P B:0"));

    CRecordingReader fieldStops(ERequestMethod::kConnect);
    fieldStops.stopAtField = OLESTR("A");
    EXPECT_EQ(fieldStops.Read(OleStringView(answer)), Result(EFP_NO_MEMORY));
    EXPECT_EQ(fieldStops.log, OLESTR("P B:0 F:A=1"));
}

TEST(AnswerReader, EachMethodJudgedByItsOwnName) {
    const ERequestMethod methods[] = {
        ERequestMethod::kBrowse,
        ERequestMethod::kConnect,
        ERequestMethod::kDisconnect,
        ERequestMethod::kRegisterFeature,
        ERequestMethod::kUnregisterFeature,
        ERequestMethod::kGetFeature,
        ERequestMethod::kSetFeature,
        ERequestMethod::kGetChangedFeature,
    };
    for (const ERequestMethod method : methods) {
        const OleString name = MethodName(method);
        SCOPED_TRACE(testing::PrintToString(name));
        const OleString right = OLESTR("<M><Header><Result>OK</Result><Method>") + name +
                                OLESTR("</Method></Header></M>");
        const OleString refused = OLESTR("<M><Header><Result>Busy</Result><Method>") + name +
                                  OLESTR("</Method></Header></M>");
        const OleString other = OLESTR("<M><Header><Result>OK</Result><Method>") + name +
                                OLESTR("X</Method></Header></M>");
        CRecordingReader reader(method);
        EXPECT_EQ(reader.Read(OleStringView(right)), Result(EFP_SUCCESS));
        EXPECT_EQ(reader.Read(OleStringView(refused)), MethodFailureCode(method));
        EXPECT_EQ(reader.Read(OleStringView(other)), Result(EFP_PARSER_ERROR));
    }
}

}  // namespace
