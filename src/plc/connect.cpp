// Connect: one Connect exchange over a channel of its own, then a new connection object that
// takes over the controller's answer.
#include <sorvik/efp_error.h>

#include "connection/feature_messages.h"
#include "connection/plc_connection.h"
#include "messaging/answer_reader.h"
#include "messaging/channel.h"
#include "messaging/host_edge.h"
#include "notification/method_sync.h"
#include "plc/hand_out.h"
#include "plc/plc.h"

namespace sorvik::core {

namespace {

constexpr OleStringView kSeparator = OLESTR("\\");

// Where the new connection sends its requests, and who it is at the controller.
struct CConnectEndpoint {
    CStringHolder url;
    CStringHolder host;
    CStringHolder page;
    CStringHolder connectionID;
};

class CConnectReader : public CAnswerReader {
  public:
    CConnectReader(CStringHolder& connectionID, CSafeArrayStringData& names,
                   CSafeArrayVariantData& attributes)
        : CAnswerReader(ERequestMethod::kConnect),
          m_connectionID(connectionID),
          m_names(names),
          m_attributes(attributes) {}

  protected:
    EResult ReadHeaderField(CXMLNode& field) override {
        if (field.GetName() == OLESTR("ConnectionID"))
            m_connectionID = OleStringView(field.GetText());
        return Result(EFP_SUCCESS);
    }

    EResult ReadBody(CXMLNode& body) override {
        return ForEachChild(body, OLESTR("Feature"),
                            [&](CXMLNode& feature) { return ReadFeature(feature); });
    }

  private:
    // One feature's name and attribute names, appended at the same index of both lists; a
    // feature without attributes gets an empty variant.
    EResult ReadFeature(CXMLNode& feature) {
        OleString name;
        CSafeArrayStringData attributeNames;
        for (CXMLNode* field = feature.GetFirstChild(); field != nullptr;
             field = feature.GetNextChild()) {
            if (field->GetName() == OLESTR("Name")) {
                if (const EResult code = ReadNonEmptyText(*field, name);
                    code != Result(EFP_SUCCESS))
                    return code;
            } else if (field->GetName() == OLESTR("Attribute")) {
                if (const EResult code = ReadAttribute(*field, attributeNames);
                    code != Result(EFP_SUCCESS))
                    return code;
            }
        }
        const ULONG index = m_names.GetCount();
        m_names.Redim(index + 1);
        m_names.SetAt(index, OleStringView(name));
        m_attributes.Redim(index + 1);
        m_attributes.SetAt(index, attributeNames.Get());
        return Result(EFP_SUCCESS);
    }

    // An Attribute without a Name still adds an empty one.
    static EResult ReadAttribute(CXMLNode& attribute, CSafeArrayStringData& attributeNames) {
        OleString name;
        const EResult code = ForEachChild(attribute, OLESTR("Name"), [&](CXMLNode& field) {
            return ReadNonEmptyText(field, name);
        });
        if (code == Result(EFP_SUCCESS))
            Append(attributeNames, OleStringView(name));
        return code;
    }

    CStringHolder& m_connectionID;
    CSafeArrayStringData& m_names;
    CSafeArrayVariantData& m_attributes;
};

// The address, resolved through the host table: the first name equal ignoring case wins.
void ResolveEndpoint(const CIPlc& plc, OleStringView address, CConnectEndpoint& endpoint) {
    OleString protocol;
    OleString host;
    OleString port;
    OleString page;
    plc.ParseAddress(address, protocol, host, port, page);
    OleString recorded;
    if (plc.LookUpHost(host, recorded))
        host = recorded;
    endpoint.url = OleStringView(CIPlc::ServerUrl(protocol, host, port));
    endpoint.host = OleStringView(host);
    endpoint.page = OleStringView(page);
}

// Steps up to the read answer; the lists hold what was read, also after a failure.
EResult ExchangeConnect(const CIPlc& plc, OleStringView path, CChannel& channel,
                        CConnectEndpoint& endpoint, CSafeArrayStringData& names,
                        CSafeArrayVariantData& attributes) {
    CStringHolder address;
    CStringHolder name;
    CStringHolder type;
    if (const EResult code = plc.SplitControllerPath(path, address, name, type);
        code != Result(EFP_SUCCESS))
        return code;
    if (!CFeatureMessages::IsSafeText(name.View()) || !CFeatureMessages::IsSafeText(type.View()))
        return Result(EFP_PARAM_INVALID);
    ResolveEndpoint(plc, address.View(), endpoint);
    CStringHolder request;
    if (const EResult code = plc.BuildConnectRequest(type.View(), name.View(), request);
        code != Result(EFP_SUCCESS))
        return code;
    CStringHolder answer;
    if (const EResult code =
            channel.SendRequest(endpoint.url.Get(), endpoint.host.Get(), endpoint.page.Get(),
                                request.Get(), ERequestEffect::kChangesController, answer);
        code != Result(EFP_SUCCESS))
        return code;
    return CIPlc::ParseConnectAnswer(answer.Get(), endpoint.connectionID, names, attributes);
}

}  // namespace

HRESULT CIPlc::Connect(BSTR path, IFeature** connection, VARIANT* featureNames,
                       VARIANT* featureAttributes, LONG* result) {
    return GuardedMethod(result, [&] {
        const CMethodSync lock(this, kNotifyMethodLock);
        if (result == nullptr)
            return E_FAIL;
        *result = ResultNumber(Result(EFP_SUCCESS));
        if (connection == nullptr)
            return E_FAIL;
        *connection = nullptr;
        if (path == nullptr) {
            *result = ResultNumber(Result(EFP_PARAM_INVALID));
            return S_OK;
        }
        CChannel channel(m_app);
        CSafeArrayStringData names;
        CSafeArrayVariantData attributes;
        CConnectEndpoint endpoint;
        const EResult code =
            ExchangeConnect(*this, BstrView(path), channel, endpoint, names, attributes);
        if (code == Result(EFP_SUCCESS)) {
            CPLCConnection* created = nullptr;
            if (const HRESULT hr = CreateConnection(&created); FAILED(hr)) {
                *result = ResultNumber(Result(EFP_CREATE_OBJECT_FAILED));
                return hr;
            }
            created->AddRef();
            *connection = created;
            // A connection that could not take the features over has told the controller already;
            // the caller still holds it and releases it.
            const EResult kept =
                created->InitConnection(endpoint.url.Get(), endpoint.host.Get(),
                                        endpoint.page.Get(), endpoint.connectionID.Get(), names);
            *result = ResultNumber(kept);
            if (kept != Result(EFP_SUCCESS))
                return S_OK;
        }
        *result = ResultNumber(code);
        HandOut(names, featureNames);
        HandOut(attributes, featureAttributes);
        return S_OK;
    });
}

EResult CIPlc::SplitControllerPath(OleStringView path, CStringHolder& address, CStringHolder& name,
                                   CStringHolder& type) const {
    const size_t first = path.find(kSeparator);
    if (first == OleStringView::npos || first == 0)
        return Result(EFP_PARAM_INVALID);
    const OleStringView rest = path.substr(first + 1);
    const size_t second = rest.find(kSeparator);
    if (second == OleStringView::npos || second == 0)
        return Result(EFP_PARAM_INVALID);
    // The type is the whole rest: it may hold further separators or be empty.
    address = path.substr(0, first);
    name = rest.substr(0, second);
    type = rest.substr(second + 1);
    return Result(EFP_SUCCESS);
}

EResult CIPlc::BuildConnectRequest(OleStringView type, OleStringView name,
                                   CStringHolder& request) const {
    CMessageEnvelope envelope(ERequestMethod::kConnect, CRequestHeader{m_clientID.View(), {}, {}});
    CXMLNode* plc = envelope.Add(envelope.Body(), OLESTR("PLC"));
    envelope.Add(plc, OLESTR("Name"), name);
    envelope.Add(plc, OLESTR("Type"), type);
    return envelope.Write(request.Put());
}

EResult CIPlc::ParseConnectAnswer(BSTR answer, CStringHolder& connectionID,
                                  CSafeArrayStringData& names, CSafeArrayVariantData& attributes) {
    connectionID = OleStringView();
    names.Destroy();
    attributes.Destroy();
    return CConnectReader(connectionID, names, attributes).Read(answer);
}

HRESULT CIPlc::CreateConnection(CPLCConnection** connection) const {
    return CPLCConnection::CreateInstance(m_app, connection);
}

}  // namespace sorvik::core
