#include "notification/changed_feature_messages.h"

#include <sorvik/efp_error.h>

#include "messaging/answer_reader.h"

namespace sorvik::core {

namespace {

// A container that cannot grow has run out of memory; its own codes stay in here.
EResult ContainerResult(int code) {
    return code == SAFEARRAY_OK ? Result(EFP_SUCCESS) : Result(EFP_NO_MEMORY);
}

// Grows both lists to index + 1 and stores one pair at index.
template <class List, class Element>
EResult StorePair(List& first, List& second, ULONG index, Element a, Element b) {
    for (List* list : {&first, &second}) {
        if (const int code = list->Redim(index + 1))
            return ContainerResult(code);
    }
    if (const int code = first.SetAt(index, a))
        return ContainerResult(code);
    return ContainerResult(second.SetAt(index, b));
}

class CChangedFeatureReader : public CContextAnswerReader {
  public:
    explicit CChangedFeatureReader(CChangedFeatureAnswer& answer)
        : CContextAnswerReader(ERequestMethod::kGetChangedFeature, answer.serverContext,
                               answer.timedOut),
          m_answer(answer) {}

  protected:
    // Every Body writes its features from index 0 on.
    EResult ReadBody(CXMLNode& body) override {
        ULONG index = 0;
        return ForEachChild(body, OLESTR("Feature"),
                            [&](CXMLNode& feature) { return ReadFeature(feature, index++); });
    }

  private:
    EResult ReadFeature(CXMLNode& feature, ULONG index) {
        OleString name;
        CSafeArrayStringData attributeNames;
        CSafeArrayStringData values;
        ULONG count = 0;
        for (CXMLNode* child = feature.GetFirstChild(); child != nullptr;
             child = feature.GetNextChild()) {
            EResult code = Result(EFP_SUCCESS);
            if (child->GetName() == OLESTR("Name")) {
                code = ReadNonEmptyText(*child, name);
            } else if (child->GetName() == OLESTR("Attribute")) {
                code = ReadAttribute(*child, attributeNames, values, count++);
            }
            if (code != Result(EFP_SUCCESS))
                return code;
        }
        if (const EResult code = ContainerResult(m_answer.names.Redim(index + 1));
            code != Result(EFP_SUCCESS))
            return code;
        if (const EResult code = ContainerResult(m_answer.names.SetAt(index, OleStringView(name)));
            code != Result(EFP_SUCCESS))
            return code;
        return StorePair(m_answer.attributeNames, m_answer.values, index, attributeNames.Get(),
                         values.Get());
    }

    static EResult ReadAttribute(CXMLNode& attribute, CSafeArrayStringData& names,
                                 CSafeArrayStringData& values, ULONG index) {
        OleString name;
        OleString value;
        for (CXMLNode* child = attribute.GetFirstChild(); child != nullptr;
             child = attribute.GetNextChild()) {
            if (child->GetName() == OLESTR("Name")) {
                if (const EResult code = ReadNonEmptyText(*child, name);
                    code != Result(EFP_SUCCESS))
                    return code;
            } else if (child->GetName() == OLESTR("Value")) {
                value = child->GetText();
            }
        }
        return StorePair(names, values, index, OleStringView(name), OleStringView(value));
    }

    CChangedFeatureAnswer& m_answer;
};

}  // namespace

EResult BuildGetChangedFeatureRequest(const CRequestHeader& header,
                                      const CSafeArrayStringData& names, CStringHolder& request) {
    CMessageEnvelope message(ERequestMethod::kGetChangedFeature, header);
    for (ULONG i = 0; i < names.GetCount(); ++i) {
        CXMLNode* feature = message.Add(message.Body(), OLESTR("Feature"));
        message.Add(feature, OLESTR("Name"), BstrView(names.GetAt(i)));
    }
    return message.Write(request.Put());
}

EResult ParseGetChangedFeatureAnswer(OleStringView text, CChangedFeatureAnswer& answer) {
    answer.timedOut = false;
    answer.serverContext = CStringHolder();
    answer.names.Destroy();
    answer.attributeNames.Destroy();
    answer.values.Destroy();
    CChangedFeatureReader reader(answer);
    return reader.Read(text);
}

}  // namespace sorvik::core
