/*
 * Turns a parsed request into an answer by reading and changing the model and the connection
 * table. Handle picks the method by its exact name; each one starts from Reply, which echoes the
 * request, makes the checks it needs, and then fills the body or sets a refusal result. Only
 * GetChangedFeature can give no answer, which tells the caller to wait and ask again, with
 * waited_out set once it will wait no longer.
 */
#include "methods.h"

#include <charconv>

namespace controller {
namespace {

// The connection ID is left out for Browse, for Connect, which sets a new one itself, and for
// requests that did not parse.
Answer Reply(const Request& request, bool with_connection) {
    Answer answer;
    answer.client_id = request.client_id;
    answer.method = request.method;
    if (with_connection) {
        answer.connection_id = request.connection_id;
    }
    return answer;
}

std::vector<std::string> RegisteredNames(const Connection& connection) {
    std::vector<std::string> names;
    for (const auto& [name, count] : connection.registrations) {
        names.push_back(name);
    }
    return names;
}

// Keeps the body as it is, so the methods refuse before they add anything to it.
Answer Refused(Answer answer, const char* result) {
    answer.result = result;
    return answer;
}

void AddFeature(Element& body, const std::string& name, const Attributes& attributes,
                bool with_values) {
    Element& feature = body.Add("Feature");
    feature.Add("Name", name);
    for (const auto& [attribute, value] : attributes) {
        Element& a = feature.Add("Attribute");
        a.Add("Name", attribute);
        if (with_values) {
            a.Add("Value", value);
        }
    }
}

// The connection and feature a feature method names, or the Result that refuses it.
struct Target {
    // When null, connection and feature are both filled in; otherwise the caller must not use
    // feature.
    const char* refusal = nullptr;
    Connection connection;
    Feature feature;
};

// The connection is checked first, so a request wrong in both ways gets kInvalidConnection. Only
// the first feature counts. A request without features is refused, which lets GetFeature and
// SetFeature use features[0] after this without a check of their own.
Target FindTarget(const Model& model, const ConnectionTable& connections, const Request& request) {
    Target target;
    auto connection = connections.Find(request.connection_id);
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

// Also used by the HTTP server for the refuse fault, before any method has run; the connection ID
// is echoed only if the request carried one.
Answer Refusal(const Request& request, const char* result) {
    return Refused(Reply(request, !request.connection_id.empty()), result);
}

Methods::Methods(Model& model, ConnectionTable& connections)
    : model_(model), connections_(connections) {}

std::optional<Answer> Methods::Handle(const Request& request, bool waited_out) {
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
        return GetChangedFeature(request, waited_out);
    return Refused(Reply(request, true), results::kInvalidMethod);
}

Answer Methods::Browse(const Request& request) {
    Answer answer = Reply(request, false);
    for (const Controller& c : model_.Snapshot()) {
        Element& plc = answer.body.Add("PLC");
        plc.Add("Name", c.name);
        plc.Add("Type", c.type);
        plc.Add("VmdID", c.vmd_id);
        plc.Add("Status", c.status);
    }
    return answer;
}

Answer Methods::Connect(const Request& request) {
    Answer answer = Reply(request, false);
    auto index = model_.FindController(request.plc_name, request.plc_type);
    if (!index) {
        return Refused(answer, results::kInvalidPlc);
    }
    answer.connection_id = connections_.Open(*index, request.client_id);
    // Names only; a client gets the values from RegisterFeature, GetFeature or GetChangedFeature.
    for (const Feature& f : model_.Features(*index)) {
        AddFeature(answer.body, f.name, f.attributes, false);
    }
    return answer;
}

Answer Methods::Disconnect(const Request& request) {
    Answer answer = Reply(request, true);
    if (!connections_.Close(request.connection_id)) {
        return Refused(answer, results::kInvalidConnection);
    }
    return answer;
}

Answer Methods::RegisterFeature(const Request& request) {
    Answer answer = Reply(request, true);
    Target target = FindTarget(model_, connections_, request);
    if (target.refusal) {
        return Refused(answer, target.refusal);
    }
    connections_.Register(request.connection_id, target.feature.name);
    // The controller's sequence as decimal text, the form ReadContext takes back in a
    // GetChangedFeature.
    answer.server_context = std::to_string(model_.Sequence(target.connection.controller));
    answer.time_out = target.feature.time_out;
    AddFeature(answer.body, target.feature.name, target.feature.attributes, true);
    return answer;
}

Answer Methods::UnregisterFeature(const Request& request) {
    Answer answer = Reply(request, true);
    const std::string name = request.features.empty() ? "" : request.features[0].name;
    // The model is not asked, so a feature it does not know is reported as not registered rather
    // than as invalid.
    switch (connections_.Unregister(request.connection_id, name)) {
        case UnregisterOutcome::kNoConnection:
            return Refused(answer, results::kInvalidConnection);
        case UnregisterOutcome::kNotRegistered:
            return Refused(answer, results::kNotRegistered);
        case UnregisterOutcome::kOk:
            break;
    }
    answer.body.Add("Feature").Add("Name", name);
    return answer;
}

Answer Methods::GetFeature(const Request& request) {
    Answer answer = Reply(request, true);
    Target target = FindTarget(model_, connections_, request);
    if (target.refusal) {
        return Refused(answer, target.refusal);
    }
    const Attributes& asked = request.features[0].attributes;
    if (asked.empty()) {
        AddFeature(answer.body, target.feature.name, target.feature.attributes, true);
        return answer;
    }
    // Gathered apart from the body, so one unknown name refuses the whole request with nothing
    // half written: asking for A and B where only A exists gives kInvalidAttribute. The values
    // keep the order of the request.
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

Answer Methods::SetFeature(const Request& request) {
    Answer answer = Reply(request, true);
    Target target = FindTarget(model_, connections_, request);
    if (target.refusal) {
        return Refused(answer, target.refusal);
    }
    const RequestFeature& write = request.features[0];
    // Any outcome but kOk is reported as kInvalidAttribute, whatever the model's own reason was.
    if (model_.Set(target.connection.controller, write.name, write.attributes, false) !=
        SetOutcome::kOk) {
        return Refused(answer, results::kInvalidAttribute);
    }
    answer.body.Add("Feature").Add("Name", write.name);
    return answer;
}

std::optional<Answer> Methods::GetChangedFeature(const Request& request, bool waited_out) {
    Answer answer = Reply(request, true);
    auto connection = connections_.Find(request.connection_id);
    if (!connection) {
        return Refused(answer, results::kInvalidConnection);
    }
    auto since = ReadContext(request.server_context);
    if (!since) {
        return Refused(answer, results::kInvalidServerContext);
    }
    uint64_t sequence = 0;
    // The call fills sequence along with the list, and that number goes back as the context from
    // which the next poll asks.
    auto changed =
        model_.ChangedSince(connection->controller, RegisteredNames(*connection), *since, sequence);
    answer.server_context = std::to_string(sequence);
    // A context from the future (a restarted simulator) is answered at once to resynchronise.
    if (changed.empty() && *since <= sequence) {
        // With context 7, sequence 7 and no change, the poll waits, or is marked as timed out once
        // waited_out is set. With context 40 and sequence 7 this block is skipped, and the reply
        // carries 7 and no time-out mark.
        if (!waited_out) {
            return std::nullopt;
        }
        answer.time_out = true;
    }
    for (const Feature& f : changed) {
        AddFeature(answer.body, f.name, f.attributes, true);
    }
    return answer;
}

}  // namespace controller
