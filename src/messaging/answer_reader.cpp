#include "messaging/answer_reader.h"

#include <sorvik/efp_error.h>

#include "messaging/string_holder.h"

namespace sorvik::core {

int CAnswerReader::Read(BSTR answer) {
    return Read(BstrView(answer));
}

int CAnswerReader::Read(OleStringView answer) {
    const std::unique_ptr<CXMLNode> root = CXMLNode::Parse(answer);
    if (root == nullptr)
        return EfpCode(EFP_PARSER_ERROR);
    OnParsed();
    int code = EfpCode(EFP_SUCCESS);
    // The root's own name is free: controllers are judged by its children only.
    for (CXMLNode* child = root->GetFirstChild(); child != nullptr; child = root->GetNextChild()) {
        int stop = EfpCode(EFP_SUCCESS);
        if (child->GetName() == OLESTR("Header")) {
            stop = ReadHeader(*child, code);
        } else if (child->GetName() == OLESTR("Body")) {
            stop = ReadBody(*child);
        }
        if (stop != EfpCode(EFP_SUCCESS))
            return stop;
    }
    return code;
}

// A refusing "Result" ends only this Header (the body is still read), so with the usual order
// "Result" before "Method" a refusal wins over a wrong method name.
int CAnswerReader::ReadHeader(CXMLNode& header, int& code) {
    for (CXMLNode* field = header.GetFirstChild(); field != nullptr;
         field = header.GetNextChild()) {
        const OleString& name = field->GetName();
        if (name == OLESTR("Result")) {
            if (field->GetText() != OLESTR("OK")) {
                code = MethodFailureCode(m_method);
                return EfpCode(EFP_SUCCESS);
            }
        } else if (name == OLESTR("Method")) {
            if (field->GetText() != MethodName(m_method))
                return EfpCode(EFP_PARSER_ERROR);
        } else if (const int stop = ReadHeaderField(*field)) {
            return stop;
        }
    }
    return EfpCode(EFP_SUCCESS);
}

int ReadNonEmptyText(CXMLNode& node, OleString& text) {
    if (node.GetText().empty())
        return EfpCode(EFP_PARSER_ERROR);
    text = node.GetText();
    return EfpCode(EFP_SUCCESS);
}

int CContextAnswerReader::ReadHeaderField(CXMLNode& field) {
    if (field.GetName() == OLESTR("ServerContext")) {
        m_context = OleStringView(field.GetText());
    } else if (field.GetName() == OLESTR("TimeOut")) {
        m_timedOut = true;
    }
    return EfpCode(EFP_SUCCESS);
}

}  // namespace sorvik::core
