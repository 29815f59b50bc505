#include "messaging/message_envelope.h"

#include <sorvik/efp_error.h>

namespace sorvik::core {

namespace {

struct CMethodEntry {
    const OLECHAR* name;
    EFP_ERROR failure;
    bool hasServerContext;
    bool hasConnectionID;
};

// Indexed by ERequestMethod.
constexpr CMethodEntry kMethods[] = {
    {OLESTR("Browse"), EFP_BROWSE_FAILED, false, false},
    {OLESTR("Connect"), EFP_CONNECT_FAILED, false, false},
    {OLESTR("Disconnect"), EFP_DISCONNECT_FAILED, false, true},
    {OLESTR("RegisterFeature"), EFP_REGISTER_FEATURE_FAILED, true, true},
    {OLESTR("UnregisterFeature"), EFP_UNREGISTER_FEATURE_FAILED, false, true},
    {OLESTR("GetFeature"), EFP_GET_FEATURE_FAILED, false, true},
    {OLESTR("SetFeature"), EFP_SET_FEATURE_FAILED, false, true},
    {OLESTR("GetChangedFeature"), EFP_GET_CHANGED_FEATURE_FAILED, true, true},
};

const CMethodEntry& Entry(ERequestMethod method) {
    return kMethods[static_cast<int>(method)];
}

}  // namespace

const OLECHAR* MethodName(ERequestMethod method) {
    return Entry(method).name;
}

EResult MethodFailureCode(ERequestMethod method) {
    return Result(Entry(method).failure);
}

CMessageEnvelope::CMessageEnvelope(ERequestMethod method, const CRequestHeader& header)
    : m_root(nullptr, OLESTR("Message")) {
    const CMethodEntry& entry = Entry(method);
    CXMLNode* fields = Add(&m_root, OLESTR("Header"));
    m_body = Add(&m_root, OLESTR("Body"));
    Add(fields, OLESTR("ClientID"), header.clientID);
    if (entry.hasServerContext)
        Add(fields, OLESTR("ServerContext"), header.serverContext);
    if (entry.hasConnectionID)
        Add(fields, OLESTR("ConnectionID"), header.connectionID);
    Add(fields, OLESTR("Result"));
    Add(fields, OLESTR("Method"), entry.name);
}

// A null parent counts as a failed add, so one failure carries down to the children without a
// check at each call. m_complete stays false from then on, and Write reports it.
CXMLNode* CMessageEnvelope::Add(CXMLNode* parent, OleStringView name, OleStringView text) {
    CXMLNode* node = parent != nullptr ? parent->AddChild(name, text) : nullptr;
    if (node == nullptr)
        m_complete = false;
    return node;
}

EResult CMessageEnvelope::Write(BSTR* request) const {
    if (!m_complete)
        return Result(EFP_NO_MEMORY);
    OleString text;
    m_root.Serialize(text, true);
    const BSTR written = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (written == nullptr)
        return Result(EFP_NO_MEMORY);
    *request = written;
    return Result(EFP_SUCCESS);
}

}  // namespace sorvik::core
