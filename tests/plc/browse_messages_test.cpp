/*
 * Checks both directions of the browse message without a network: the request text built from a
 * client id, and the reading of an answer into four lists of names, types, vmd ids and statuses.
 * The answers come from a table of XML texts, each with the code and the entries it must give. The
 * lists run in parallel, so index i in each of them belongs to the same PLC element, and a field
 * that is absent still takes its place as an empty string.
 */
#include "plc/browse_messages.h"
#include "messaging/result_print.h"

#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

#include <vector>

using namespace sorvik::core;

namespace {

TEST(BrowseRequest, CarriesClientIdEmptyResultAndMethod) {
    CStringHolder request;
    ASSERT_EQ(BuildBrowseRequest(OLESTR("host-1f"), request), Result(EFP_SUCCESS));
    EXPECT_EQ(request.View(),
              OleStringView(OLESTR("<Message><Header><ClientID>host-1f</ClientID><Result></Result>"
                                   "<Method>Browse</Method></Header><Body></Body></Message>")));
}

// The four lists of one answer, joined per entry as "name|type|vmd|status".
struct CBrowseCase {
    const char* row;
    const OLECHAR* answer;
    EFP_ERROR code;
    // An entry with only a name and a status reads PLC_2|||Stop: the empty type and vmd id keep
    // their separators.
    std::vector<OleString> entries;
};

// An error code does not imply empty lists. The answer is read in document order, so a wrong
// method in a leading Header stops the reading before any entry, while a Body ahead of that Header
// has already filled the lists. A NOK result does not stop it at all.
const CBrowseCase kAnswers[] = {
    {"two entries in order",
     OLESTR("<Message><Header><Result>OK</Result><Method>Browse</Method></Header><Body>"
            "<PLC><Name>PLC_1</Name><Type>T1</Type><VmdID>7</VmdID><Status>Run</Status></PLC>"
            "<PLC><Status>Stop</Status><Name>PLC_2</Name></PLC></Body></Message>"),
     EFP_SUCCESS,
     {OLESTR("PLC_1|T1|7|Run"), OLESTR("PLC_2|||Stop")}},
    {"last of a repeated field counts, others ignored",
     OLESTR("<M><Body><PLC><Name>a</Name><Name>b</Name><Extra>x</Extra></PLC></Body></M>"),
     EFP_SUCCESS,
     {OLESTR("b|||")}},
    {"other Body children ignored, names case-sensitive",
     OLESTR("<M><Body><plc><Name>a</Name></plc><Other>x</Other><PLC></PLC></Body></M>"),
     EFP_SUCCESS,
     {OLESTR("|||")}},
    {"well formed, no entry",
     OLESTR("<M><Header><Result>OK</Result></Header><Body></Body></M>"),
     EFP_SUCCESS,
     {}},
    {"refused answer still fills the lists",
     OLESTR("<M><Header><Result>NOK</Result><Method>Connect</Method></Header>"
            "<Body><PLC><Name>a</Name></PLC></Body></M>"),
     EFP_BROWSE_FAILED,
     {OLESTR("a|||")}},
    {"another method's answer",
     OLESTR("<M><Header><Method>Connect</Method></Header><Body><PLC><Name>a</Name></PLC>"
            "</Body></M>"),
     EFP_PARSER_ERROR,
     {}},
    {"body before a wrong method is read",
     OLESTR("<M><Body><PLC><Name>a</Name></PLC></Body><Header><Method>X</Method></Header></M>"),
     EFP_PARSER_ERROR,
     {OLESTR("a|||")}},
    {"not a message", OLESTR("<M><Body>"), EFP_PARSER_ERROR, {}},
    {"entries of every Body",
     OLESTR("<M><Body><PLC><Name>a</Name></PLC></Body><Body><PLC><Name>b</Name></PLC></Body></M>"),
     EFP_SUCCESS,
     {OLESTR("a|||"), OLESTR("b|||")}},
    {"field with children and no text",
     OLESTR("<M><Body><PLC><Status><x>1</x></Status></PLC></Body></M>"),
     EFP_SUCCESS,
     {OLESTR("|||<x>1</x>")}},
};

TEST(BrowseAnswer, FillsOneElementPerEntry) {
    for (const CBrowseCase& c : kAnswers) {
        SCOPED_TRACE(c.row);
        CSafeArrayStringData names, types, vmdIDs, statuses;
        // Leftovers of an earlier read must go.
        names.Redim(3);
        // Only two lists get leftovers, and of different lengths, so the parser has to reset each
        // list itself, also for the rows that fail.
        statuses.Redim(1);
        const CStringHolder answer(c.answer);
        EXPECT_EQ(ParseBrowseAnswer(answer.Get(), names, types, vmdIDs, statuses), Result(c.code));
        std::vector<OleString> entries;
        for (ULONG i = 0; i < names.GetCount(); ++i) {
            OleString entry(BstrView(names.GetAt(i)));
            for (const CSafeArrayStringData* list : {&types, &vmdIDs, &statuses})
                entry += OLESTR("|") + OleString(BstrView(list->GetAt(i)));
            entries.push_back(entry);
        }
        EXPECT_EQ(entries, c.entries);
        for (const CSafeArrayStringData* list : {&types, &vmdIDs, &statuses})
            EXPECT_EQ(list->GetCount(), names.GetCount());
        // Without entries the list is an empty variant and not an array with zero elements.
        if (c.entries.empty()) {
            EXPECT_EQ(names.Get().vt, VT_EMPTY);
        }
    }
}

TEST(BrowseAnswer, NullAnswerIsNoTree) {
    CSafeArrayStringData names, types, vmdIDs, statuses;
    // A null pointer gives the same code as text that is not well formed.
    EXPECT_EQ(ParseBrowseAnswer(nullptr, names, types, vmdIDs, statuses), Result(EFP_PARSER_ERROR));
}

}  // namespace
