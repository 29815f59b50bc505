// The walk that every answer reader shares: parse, judge each "Header", hand each "Body" and the
// other header fields to the method's own reader.
#pragma once

#include "messaging/message_envelope.h"
#include "messaging/result_code.h"
#include "messaging/string_holder.h"

namespace sorvik::core {

// Hands each child of node named name, in order, to read; the first failure it returns ends
// the walk and is returned, else EFP_SUCCESS. The walk uses node's one cursor.
template <class Read>
EResult ForEachChild(CXMLNode& node, OleStringView name, Read&& read) {
    for (CXMLNode* child = node.GetFirstChild(); child != nullptr; child = node.GetNextChild()) {
        if (child->GetName() != name)
            continue;
        if (const EResult code = read(*child); code != Result(EFP_SUCCESS))
            return code;
    }
    return Result(EFP_SUCCESS);
}

// The node's text, which must not be empty: EFP_PARSER_ERROR and text unchanged when it is.
EResult ReadNonEmptyText(CXMLNode& node, OleString& text);

class CAnswerReader {
  public:
    explicit CAnswerReader(ERequestMethod method) : m_method(method) {}
    virtual ~CAnswerReader() = default;

    // The answer's result code: EFP_PARSER_ERROR for no tree or another method's answer, the
    // first failure of ReadHeaderField or ReadBody, else the method's failure code when a
    // "Result" refused, else EFP_SUCCESS. A null answer is no tree.
    EResult Read(BSTR answer);
    EResult Read(OleStringView answer);

  protected:
    // Once the answer has parsed, before any of it is visited.
    virtual void OnParsed() {}
    // A "Header" child other than "Result" and "Method", unless a refusing "Result" came
    // earlier in that Header. A failure ends the whole read with that code.
    virtual EResult ReadHeaderField(CXMLNode& /*field*/) { return Result(EFP_SUCCESS); }
    // Each "Body" child of the root, in turn; a failure ends the whole read.
    virtual EResult ReadBody(CXMLNode& /*body*/) { return Result(EFP_SUCCESS); }

  private:
    EResult ReadHeader(CXMLNode& header, EResult& code);

    ERequestMethod m_method;
};

// An answer whose header may carry "ServerContext" (kept in context) and "TimeOut" (sets
// timedOut); other header fields are ignored.
class CContextAnswerReader : public CAnswerReader {
  public:
    CContextAnswerReader(ERequestMethod method, CStringHolder& context, bool& timedOut)
        : CAnswerReader(method), m_context(context), m_timedOut(timedOut) {}

  protected:
    EResult ReadHeaderField(CXMLNode& field) override;

  private:
    CStringHolder& m_context;
    bool& m_timedOut;
};

}  // namespace sorvik::core
