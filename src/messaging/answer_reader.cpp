#include "messaging/answer_reader.h"

#include <sorvik/efp_error.h>

#include "messaging/string_holder.h"

namespace sorvik::core {

EResult CAnswerReader::Read(BSTR answer) {
    return Read(BstrView(answer));
}

EResult CAnswerReader::Read(OleStringView answer) {
    const std::unique_ptr<CXMLNode> root = CXMLNode::Parse(answer);
    if (root == nullptr)
        return Result(EFP_PARSER_ERROR);
    OnParsed();
    EResult code = Result(EFP_SUCCESS);
    // The root's own name is free: controllers are judged by its children only.
    for (CXMLNode* child = root->GetFirstChild(); child != nullptr; child = root->GetNextChild()) {
        EResult stop = Result(EFP_SUCCESS);
        if (child->GetName() == OLESTR("Header")) {
            stop = ReadHeader(*child, code);
        } else if (child->GetName() == OLESTR("Body")) {
            stop = ReadBody(*child);
        }
        if (stop != Result(EFP_SUCCESS))
            return stop;
    }
    return code;
}

// A refusing "Result" ends only this Header (the body is still read), so with the usual order
// "Result" before "Method" a refusal wins over a wrong method name.
EResult CAnswerReader::ReadHeader(CXMLNode& header, EResult& code) {
    for (CXMLNode* field = header.GetFirstChild(); field != nullptr;
         field = header.GetNextChild()) {
        const OleString& name = field->GetName();
        if (name == OLESTR("Result")) {
            if (field->GetText() != OLESTR("OK")) {
                code = MethodFailureCode(m_method);
                return Result(EFP_SUCCESS);
            }
        } else if (name == OLESTR("Method")) {
            if (field->GetText() != MethodName(m_method))
                return Result(EFP_PARSER_ERROR);
        } else if (const EResult stop = ReadHeaderField(*field); stop != Result(EFP_SUCCESS)) {
            return stop;
        }
    }
    return Result(EFP_SUCCESS);
}

EResult ReadNonEmptyText(CXMLNode& node, OleString& text) {
    if (node.GetText().empty())
        return Result(EFP_PARSER_ERROR);
    text = node.GetText();
    return Result(EFP_SUCCESS);
}

EResult CContextAnswerReader::ReadHeaderField(CXMLNode& field) {
    if (field.GetName() == OLESTR("ServerContext")) {
        m_context = OleStringView(field.GetText());
    } else if (field.GetName() == OLESTR("TimeOut")) {
        m_timedOut = true;
    }
    return Result(EFP_SUCCESS);
}

}  // namespace sorvik::core
