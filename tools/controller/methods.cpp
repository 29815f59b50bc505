#include "methods.h"

#include <charconv>

namespace controller {
namespace {

CAnswer Reply(const CRequest& request, bool withConnection) {
    CAnswer answer;
    answer.clientId = request.clientId;
    answer.method = request.method;
    if (withConnection) {
        answer.connectionId = request.connectionId;
    }
    return answer;
}

std::vector<std::string> RegisteredNames(const CConnection& connection) {
    std::vector<std::string> names;
    for (const auto& [name, count] : connection.registrations) {
        names.push_back(name);
    }
    return names;
}

CAnswer Refused(CAnswer answer, const char* result) {
    answer.result = result;
    return answer;
}

void AddFeature(CElement& body, const std::string& name, const Attributes& attributes,
                bool withValues) {
    CElement& feature = body.Add("Feature");
    feature.Add("Name", name);
    for (const auto& [attribute, value] : attributes) {
        CElement& a = feature.Add("Attribute");
        a.Add("Name", attribute);
        if (withValues) {
            a.Add("Value", value);
        }
    }
}

// The connection and feature a feature method names, or the Result that refuses it.
struct CTarget {
    const char* refusal = nullptr;
    CConnection connection;
    CSimulatedFeature feature;
};

CTarget FindTarget(const CModel& model, const CConnectionTable& connections,
                   const CRequest& request) {
    CTarget target;
    auto connection = connections.Find(request.connectionId);
    if (!connection) {
        target.refusal = results::kInvalidConnection;
        return target;
    }
    target.connection = *connection;
    auto feature = request.features.empty()
                       ? std::nullopt
                       : model.GetFeature(connection->controller, request.features[0].name);
    if (!feature) {
        target.refusal = results::kInvalidFeature;
        return target;
    }
    target.feature = *feature;
    return target;
}

// Empty is the first poll's context; anything but decimal digits is refused.
std::optional<uint64_t> ReadContext(const std::string& text) {
    uint64_t value = 0;
    if (text.empty()) {
        return value;
    }
    // from_chars stops at the first character that does not fit, so the end is compared as well:
    // "12a" stops at the "a" and is refused. "-1" fails because the type is unsigned, and
    // 18446744073709551616 because it overflows 64 bits.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

CAnswer Refusal(const CRequest& request, const char* result) {
    return Refused(Reply(request, !request.connectionId.empty()), result);
}

CMethods::CMethods(CModel& model, CConnectionTable& connections)
    : m_model(model), m_connections(connections) {}

std::optional<CAnswer> CMethods::Handle(const CRequest& request, bool waitedOut) {
    if (!request.parsed) {
        return Refused(Reply(request, false), results::kParseError);
    }
    const std::string& m = request.method;
    if (m == "Browse")
        return Browse(request);
    if (m == "Connect")
        return Connect(request);
    if (m == "Disconnect")
        return Disconnect(request);
    if (m == "RegisterFeature")
        return RegisterFeature(request);
    if (m == "UnregisterFeature")
        return UnregisterFeature(request);
    if (m == "GetFeature")
        return GetFeature(request);
    if (m == "SetFeature")
        return SetFeature(request);
    if (m == "GetChangedFeature")
        return GetChangedFeature(request, waitedOut);
    return Refused(Reply(request, true), results::kInvalidMethod);
}

CAnswer CMethods::Browse(const CRequest& request) {
    CAnswer answer = Reply(request, false);
    for (const CController& c : m_model.Snapshot()) {
        CElement& plc = answer.body.Add("PLC");
        plc.Add("Name", c.name);
        plc.Add("Type", c.type);
        plc.Add("VmdID", c.vmdId);
        plc.Add("Status", c.status);
    }
    return answer;
}

CAnswer CMethods::Connect(const CRequest& request) {
    CAnswer answer = Reply(request, false);
    auto index = m_model.FindController(request.plcName, request.plcType);
    if (!index) {
        return Refused(answer, results::kInvalidPlc);
    }
    answer.connectionId = m_connections.Open(*index, request.clientId);
    for (const CSimulatedFeature& f : m_model.Features(*index)) {
        AddFeature(answer.body, f.name, f.attributes, false);
    }
    return answer;
}

CAnswer CMethods::Disconnect(const CRequest& request) {
    CAnswer answer = Reply(request, true);
    if (!m_connections.Close(request.connectionId)) {
        return Refused(answer, results::kInvalidConnection);
    }
    return answer;
}

CAnswer CMethods::RegisterFeature(const CRequest& request) {
    CAnswer answer = Reply(request, true);
    CTarget target = FindTarget(m_model, m_connections, request);
    if (target.refusal) {
        return Refused(answer, target.refusal);
    }
    m_connections.Register(request.connectionId, target.feature.name);
    answer.serverContext = std::to_string(m_model.Sequence(target.connection.controller));
    answer.timeOut = target.feature.timeOut;
    AddFeature(answer.body, target.feature.name, target.feature.attributes, true);
    return answer;
}

CAnswer CMethods::UnregisterFeature(const CRequest& request) {
    CAnswer answer = Reply(request, true);
    const std::string name = request.features.empty() ? "" : request.features[0].name;
    switch (m_connections.Unregister(request.connectionId, name)) {
        case EUnregisterOutcome::kNoConnection:
            return Refused(answer, results::kInvalidConnection);
        case EUnregisterOutcome::kNotRegistered:
            return Refused(answer, results::kNotRegistered);
        case EUnregisterOutcome::kOk:
            break;
    }
    answer.body.Add("Feature").Add("Name", name);
    return answer;
}

CAnswer CMethods::GetFeature(const CRequest& request) {
    CAnswer answer = Reply(request, true);
    CTarget target = FindTarget(m_model, m_connections, request);
    if (target.refusal) {
        return Refused(answer, target.refusal);
    }
    const Attributes& asked = request.features[0].attributes;
    if (asked.empty()) {
        AddFeature(answer.body, target.feature.name, target.feature.attributes, true);
        return answer;
    }
    Attributes values;
    for (const auto& [name, ignored] : asked) {
        const std::string* value = FindAttribute(target.feature.attributes, name);
        if (value == nullptr) {
            return Refused(answer, results::kInvalidAttribute);
        }
        values.emplace_back(name, *value);
    }
    AddFeature(answer.body, target.feature.name, values, true);
    return answer;
}

CAnswer CMethods::SetFeature(const CRequest& request) {
    CAnswer answer = Reply(request, true);
    CTarget target = FindTarget(m_model, m_connections, request);
    if (target.refusal) {
        return Refused(answer, target.refusal);
    }
    const CRequestFeature& write = request.features[0];
    if (m_model.Set(target.connection.controller, write.name, write.attributes, false) !=
        ESetOutcome::kOk) {
        return Refused(answer, results::kInvalidAttribute);
    }
    answer.body.Add("Feature").Add("Name", write.name);
    return answer;
}

std::optional<CAnswer> CMethods::GetChangedFeature(const CRequest& request, bool waitedOut) {
    CAnswer answer = Reply(request, true);
    auto connection = m_connections.Find(request.connectionId);
    if (!connection) {
        return Refused(answer, results::kInvalidConnection);
    }
    auto since = ReadContext(request.serverContext);
    if (!since) {
        return Refused(answer, results::kInvalidServerContext);
    }
    uint64_t sequence = 0;
    auto changed = m_model.ChangedSince(connection->controller, RegisteredNames(*connection),
                                        *since, sequence);
    answer.serverContext = std::to_string(sequence);
    // A context from the future (a restarted simulator) is answered at once to resynchronise.
    if (changed.empty() && *since <= sequence) {
        if (!waitedOut) {
            return std::nullopt;
        }
        answer.timeOut = true;
    }
    for (const CSimulatedFeature& f : changed) {
        AddFeature(answer.body, f.name, f.attributes, true);
    }
    return answer;
}

}  // namespace controller
