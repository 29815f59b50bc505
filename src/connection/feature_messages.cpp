#include "connection/feature_messages.h"

#include <sorvik/efp_error.h>

#include "messaging/answer_reader.h"

namespace sorvik::core {

namespace {

// Every "Name" of every "Feature" must be the feature that was asked about.
EResult CheckFeatureNames(CXMLNode& body, OleStringView name) {
    return ForEachChild(body, OLESTR("Feature"), [&](CXMLNode& feature) {
        return ForEachChild(feature, OLESTR("Name"), [&](CXMLNode& field) {
            return field.GetText() != name ? Result(EFP_PARSER_ERROR) : Result(EFP_SUCCESS);
        });
    });
}

// One "Attribute": its Name (never empty) and Value. strict refuses any other child.
EResult ReadAttribute(CXMLNode& attribute, bool strict, OleString& name, OleString& value) {
    name.clear();
    value.clear();
    for (CXMLNode* field = attribute.GetFirstChild(); field != nullptr;
         field = attribute.GetNextChild()) {
        if (field->GetName() == OLESTR("Name")) {
            if (const EResult code = ReadNonEmptyText(*field, name); code != Result(EFP_SUCCESS))
                return code;
        } else if (field->GetName() == OLESTR("Value")) {
            value = field->GetText();
        } else if (strict) {
            return Result(EFP_PARSER_ERROR);
        }
    }
    return Result(EFP_SUCCESS);
}

// The attributes of one "Feature", stored from index on; the arrays end at the last one stored.
EResult ReadFeature(CXMLNode& feature, OleStringView name, bool strict, ULONG index,
                    CSafeArrayStringData& names, CSafeArrayStringData& values) {
    OleString attributeName;
    OleString attributeValue;
    for (CXMLNode* field = feature.GetFirstChild(); field != nullptr;
         field = feature.GetNextChild()) {
        if (field->GetName() == OLESTR("Name")) {
            if (field->GetText() != name)
                return Result(EFP_PARSER_ERROR);
        } else if (field->GetName() == OLESTR("Attribute")) {
            if (const EResult code = ReadAttribute(*field, strict, attributeName, attributeValue);
                code != Result(EFP_SUCCESS))
                return code;
            names.Redim(index + 1);
            values.Redim(index + 1);
            names.SetAt(index, OleStringView(attributeName));
            values.SetAt(index, OleStringView(attributeValue));
            ++index;
        }
    }
    return Result(EFP_SUCCESS);
}

class CDisconnectReader : public CAnswerReader {
  public:
    CDisconnectReader() : CAnswerReader(ERequestMethod::kDisconnect) {}

  protected:
    EResult ReadBody(CXMLNode& body) override {
        return body.GetFirstChild() != nullptr ? Result(EFP_PARSER_ERROR) : Result(EFP_SUCCESS);
    }
};

// UnregisterFeature and SetFeature answers: only the feature's name is looked at.
class CNameReader : public CAnswerReader {
  public:
    CNameReader(ERequestMethod method, OleStringView name) : CAnswerReader(method), m_name(name) {}

  protected:
    EResult ReadBody(CXMLNode& body) override { return CheckFeatureNames(body, m_name); }

  private:
    OleStringView m_name;
};

class CGetFeatureReader : public CAnswerReader {
  public:
    CGetFeatureReader(OleStringView name, CSafeArrayStringData& names, CSafeArrayStringData& values)
        : CAnswerReader(ERequestMethod::kGetFeature),
          m_name(name),
          m_names(names),
          m_values(values) {}

  protected:
    void OnParsed() override {
        m_names.Destroy();
        m_values.Destroy();
    }
    // Several Features append their attributes one after another.
    EResult ReadBody(CXMLNode& body) override {
        return ForEachChild(body, OLESTR("Feature"), [&](CXMLNode& feature) {
            return ReadFeature(feature, m_name, true, m_names.GetCount(), m_names, m_values);
        });
    }

  private:
    OleStringView m_name;
    CSafeArrayStringData& m_names;
    CSafeArrayStringData& m_values;
};

class CRegisterFeatureReader : public CContextAnswerReader {
  public:
    CRegisterFeatureReader(OleStringView name, bool& timeOut, CStringHolder& context,
                           CSafeArrayStringData& names, CSafeArrayStringData& values)
        : CContextAnswerReader(ERequestMethod::kRegisterFeature, context, timeOut),
          m_name(name),
          m_names(names),
          m_values(values) {}

  protected:
    // Each Feature writes from the start again, so the last one decides.
    EResult ReadBody(CXMLNode& body) override {
        return ForEachChild(body, OLESTR("Feature"), [&](CXMLNode& feature) {
            return ReadFeature(feature, m_name, false, 0, m_names, m_values);
        });
    }

  private:
    OleStringView m_name;
    CSafeArrayStringData& m_names;
    CSafeArrayStringData& m_values;
};

}  // namespace

bool CFeatureMessages::IsSafeText(OleStringView text) {
    return text.find(OLECHAR('<')) == OleStringView::npos;
}

bool CFeatureMessages::AreSafeTexts(const CStringList& texts) {
    for (ULONG i = 0; i < texts.GetCount(); ++i) {
        if (!IsSafeText(BstrView(texts.GetAt(i))))
            return false;
    }
    // An empty list passes, so a request without attributes is not refused here.
    return true;
}

EResult CFeatureMessages::BuildDisconnectRequest(CStringHolder& request) const {
    const CMessageEnvelope envelope(ERequestMethod::kDisconnect, Header());
    return envelope.Write(request.Put());
}

EResult CFeatureMessages::BuildUnregisterFeatureRequest(OleStringView name,
                                                        CStringHolder& request) const {
    CMessageEnvelope envelope(ERequestMethod::kUnregisterFeature, Header());
    envelope.Add(envelope.Add(envelope.Body(), OLESTR("Feature")), OLESTR("Name"), name);
    return envelope.Write(request.Put());
}

EResult CFeatureMessages::BuildRegisterFeatureRequest(OleStringView context, OleStringView name,
                                                      CStringHolder& request) const {
    CMessageEnvelope envelope(ERequestMethod::kRegisterFeature, Header(context));
    envelope.Add(envelope.Add(envelope.Body(), OLESTR("Feature")), OLESTR("Name"), name);
    return envelope.Write(request.Put());
}

EResult CFeatureMessages::BuildGetFeatureRequest(OleStringView name, const CStringList& names,
                                                 const CStringList& values,
                                                 CStringHolder& request) const {
    return BuildAttributeRequest(ERequestMethod::kGetFeature, name, names, values, request);
}

EResult CFeatureMessages::BuildSetFeatureRequest(OleStringView name, const CStringList& names,
                                                 const CStringList& values,
                                                 CStringHolder& request) const {
    return BuildAttributeRequest(ERequestMethod::kSetFeature, name, names, values, request);
}

EResult CFeatureMessages::BuildAttributeRequest(ERequestMethod method, OleStringView name,
                                                const CStringList& names, const CStringList& values,
                                                CStringHolder& request) const {
    CMessageEnvelope envelope(method, Header());
    CXMLNode* feature = envelope.Add(envelope.Body(), OLESTR("Feature"));
    envelope.Add(feature, OLESTR("Name"), name);
    for (ULONG i = 0; feature != nullptr && i < names.GetCount(); ++i) {
        CXMLNode* attribute = envelope.Add(feature, OLESTR("Attribute"));
        envelope.Add(attribute, OLESTR("Name"), BstrView(names.GetAt(i)));
        envelope.Add(attribute, OLESTR("Value"), BstrView(values.GetAt(i)));
    }
    return envelope.Write(request.Put());
}

EResult CFeatureMessages::ParseDisconnectAnswer(BSTR answer) {
    return CDisconnectReader().Read(answer);
}

EResult CFeatureMessages::ParseUnregisterFeatureAnswer(BSTR answer, OleStringView name) {
    return CNameReader(ERequestMethod::kUnregisterFeature, name).Read(answer);
}

EResult CFeatureMessages::ParseRegisterFeatureAnswer(BSTR answer, OleStringView name, bool& timeOut,
                                                     CStringHolder& context,
                                                     CSafeArrayStringData& names,
                                                     CSafeArrayStringData& values) {
    names.Destroy();
    values.Destroy();
    timeOut = false;
    context = OleStringView();
    return CRegisterFeatureReader(name, timeOut, context, names, values).Read(answer);
}

EResult CFeatureMessages::ParseGetFeatureAnswer(BSTR answer, OleStringView name,
                                                CSafeArrayStringData& names,
                                                CSafeArrayStringData& values) {
    return CGetFeatureReader(name, names, values).Read(answer);
}

EResult CFeatureMessages::ParseSetFeatureAnswer(BSTR answer, OleStringView name) {
    return CNameReader(ERequestMethod::kSetFeature, name).Read(answer);
}

}  // namespace sorvik::core
