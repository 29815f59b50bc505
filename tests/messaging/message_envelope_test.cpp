/*
 * Checks the exact request text an envelope writes for every method in the table, for a body with
 * nested elements, and for an element that could not be added. The expected text is put together
 * from the table's rows and compared as a whole, so the order, spelling and presence of each
 * element count. An envelope is built from a method and a header, filled through Add, and turned
 * into a string by Write, which is also where an earlier failure comes out.
 */
#include "messaging/message_envelope.h"
#include "messaging/result_print.h"

#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

using namespace sorvik::core;

namespace {

// Owns the request string that Write hands out.
struct CRequest {
    BSTR text = nullptr;
    // The string stays null if Write fails, which SysFreeString accepts.
    ~CRequest() { SysFreeString(text); }
    // Takes the length stored with the string, so a stray zero inside the text would show in a
    // comparison.
    OleString Text() const { return OleString(text, SysStringLen(text)); }
};

struct CMethodCase {
    ERequestMethod method;
    const OLECHAR* name;
    EFP_ERROR failure;
    const OLECHAR* fields;  // between "ClientID" and "Result", for ServerContext s, ConnectionID i
};

const OLECHAR kBoth[] = OLESTR("<ServerContext>s</ServerContext><ConnectionID>i</ConnectionID>");
const OLECHAR kConnection[] = OLESTR("<ConnectionID>i</ConnectionID>");

const CMethodCase kMethods[] = {
    {ERequestMethod::kBrowse, OLESTR("Browse"), EFP_BROWSE_FAILED, OLESTR("")},
    {ERequestMethod::kConnect, OLESTR("Connect"), EFP_CONNECT_FAILED, OLESTR("")},
    {ERequestMethod::kDisconnect, OLESTR("Disconnect"), EFP_DISCONNECT_FAILED, kConnection},
    {ERequestMethod::kRegisterFeature, OLESTR("RegisterFeature"), EFP_REGISTER_FEATURE_FAILED,
     kBoth},
    {ERequestMethod::kUnregisterFeature, OLESTR("UnregisterFeature"), EFP_UNREGISTER_FEATURE_FAILED,
     kConnection},
    {ERequestMethod::kGetFeature, OLESTR("GetFeature"), EFP_GET_FEATURE_FAILED, kConnection},
    {ERequestMethod::kSetFeature, OLESTR("SetFeature"), EFP_SET_FEATURE_FAILED, kConnection},
    {ERequestMethod::kGetChangedFeature, OLESTR("GetChangedFeature"),
     EFP_GET_CHANGED_FEATURE_FAILED, kBoth},
};

// All three values are set for every method, so a field absent from the text was left out because
// of the method, not because it was empty. Browse and Connect write neither s nor i.
const CRequestHeader kHeader{OLESTR("c"), OLESTR("s"), OLESTR("i")};

TEST(MessageEnvelope, EveryMethodWithEmptyBody) {
    for (const CMethodCase& c : kMethods) {
        SCOPED_TRACE(testing::PrintToString(OleString(c.name)));
        EXPECT_EQ(OleString(MethodName(c.method)), c.name);
        EXPECT_EQ(MethodFailureCode(c.method), Result(c.failure));
        CMessageEnvelope envelope(c.method, kHeader);
        ASSERT_NE(envelope.Body(), nullptr);
        CRequest request;
        ASSERT_EQ(envelope.Write(&request.text), Result(EFP_SUCCESS));
        const OleString expected = OleString(OLESTR("<Message><Header><ClientID>c</ClientID>")) +
                                   c.fields + OLESTR("<Result></Result><Method>") + c.name +
                                   OLESTR("</Method></Header><Body></Body></Message>");
        EXPECT_EQ(request.Text(), expected);
    }
}

TEST(MessageEnvelope, BodyElementsOfAConnect) {
    // Context and connection stay empty, which a Connect does not write anyway.
    CMessageEnvelope envelope(ERequestMethod::kConnect, {OLESTR("host-1f"), {}, {}});
    CXMLNode* plc = envelope.Add(envelope.Body(), OLESTR("PLC"));
    envelope.Add(plc, OLESTR("Name"), OLESTR("Press"));
    // Empty text still gives an opening and a closing element, not an omitted one.
    envelope.Add(plc, OLESTR("Type"), OLESTR(""));
    CRequest request;
    ASSERT_EQ(envelope.Write(&request.text), Result(EFP_SUCCESS));
    EXPECT_EQ(request.Text(),
              OLESTR("<Message><Header><ClientID>host-1f</ClientID><Result></Result>"
                     "<Method>Connect</Method></Header><Body><PLC><Name>Press</Name>"
                     "<Type></Type></PLC></Body></Message>"));
}

TEST(MessageEnvelope, MissingElementIsNoMemory) {
    CMessageEnvelope envelope(ERequestMethod::kGetFeature, kHeader);
    // The null parent plays an element that could not be made. Add passes the null on and the
    // envelope remembers it, so a chain of Adds needs no checks and Write alone reports
    // EFP_NO_MEMORY.
    EXPECT_EQ(envelope.Add(nullptr, OLESTR("Feature")), nullptr);
    BSTR untouched = nullptr;
    EXPECT_EQ(envelope.Write(&untouched), Result(EFP_NO_MEMORY));
    EXPECT_EQ(untouched, nullptr);
}

}  // namespace
