// The envelope that every request shares: "Message" with its "Header" fields and a "Body".
#pragma once

#include "messaging/result_code.h"
#include "messaging/xml_node.h"

namespace sorvik::core {

// The eight methods of the controller protocol.
enum class ERequestMethod {
    kBrowse,
    kConnect,
    kDisconnect,
    kRegisterFeature,
    kUnregisterFeature,
    kGetFeature,
    kSetFeature,
    kGetChangedFeature,
};

// The text of "Method" for a method.
const OLECHAR* MethodName(ERequestMethod method);
// The result code of an answer whose "Result" is not "OK".
EResult MethodFailureCode(ERequestMethod method);

// Header values of a request; a method writes only the fields it carries.
struct CRequestHeader {
    OleStringView clientID;
    OleStringView serverContext;
    OleStringView connectionID;
};

// A request under construction: the header is written at once, body elements are added below
// Body(), and Write turns the whole into the request text.
class CMessageEnvelope {
  public:
    CMessageEnvelope(ERequestMethod method, const CRequestHeader& header);

    // The "Body" element, or null when it could not be made.
    CXMLNode* Body() const { return m_body; }

    // Adds an element below parent. A null parent or a node that cannot be made is remembered
    // and turns Write into EFP_NO_MEMORY; the return value is then null.
    CXMLNode* Add(CXMLNode* parent, OleStringView name, OleStringView text = {});

    // Writes the message into a new string in *request (what it held is not freed); the result
    // code is EFP_NO_MEMORY when any element was missing or the string cannot be made.
    EResult Write(BSTR* request) const;

  private:
    CXMLNode m_root;
    CXMLNode* m_body = nullptr;
    bool m_complete = true;
};

}  // namespace sorvik::core
