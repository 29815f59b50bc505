/*
 * Answers the simulator's control requests: Handle picks the command out of a JSON body, then
 * reads shared objects into the reply or changes them. Status and Describe fill in the reply and
 * Set changes the model, while the fault and discovery commands act straight from Handle. The
 * helpers refuse wrong input by throwing, and Handle is the one place where an exception becomes a
 * 400 answer. The page owns none of the objects it works on; it only refers to them.
 */
#include "control_page.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace controller {

// Shown in the --help footer as well as by whoever reads the page's help, so a command added to
// Handle needs its lines here. The header's extern declaration gives this const external linkage.
const char* const kControlHelp =
    "GET  /control                                   the status below\n"
    "POST /control {\"command\":\"status\"}              requests answered, held requests,\n"
    "                                                listening, connections with their\n"
    "                                                registrations, faults, discovery\n"
    "POST /control {\"command\":\"model\"}               controllers, features, sequences\n"
    "POST /control {\"command\":\"set\",\"controller\":\"PLC_1\",\"feature\":\"LED\",\n"
    "               \"attributes\":{\"Run\":\"Off\"}}       a change (controller optional:\n"
    "                                                the first); new attributes are added\n"
    "POST /control {\"command\":\"fault\",\"fault\":\"refuse@GetFeature*1\"}\n"
    "POST /control {\"command\":\"clear-faults\"}        also listens again\n"
    "POST /control {\"command\":\"discovery\",\"silent\":true,\"closeEmpty\":false,\n"
    "               \"delayMs\":0}                      any of the three\n";

namespace {

// Carries a message meant for the caller: Handle catches it as std::exception and sends what() as
// "error".
struct CBadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Json AttributesJson(const Attributes& attributes) {
    // Starts as an object, so that a feature without attributes gives {} and not null. If a name
    // occurs twice, the later value replaces the earlier one.
    Json json = Json::object();
    for (const auto& [name, value] : attributes) {
        json[name] = value;
    }
    return json;
}

// The reader's messages quote what it read, which need not be UTF-8: such bytes are replaced
// rather than thrown on.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Text(const Json& request, const char* key) {
    // contains() is false for JSON that is no object, so a body such as [1] or 5 ends in this
    // message too.
    if (!request.contains(key) || !request.at(key).is_string()) {
        throw CBadRequest(std::string("\"") + key + "\" must be a string");
    }
    return request.at(key).get<std::string>();
}

// A whole number of milliseconds that an int holds; a JSON number may be any size or a
// fraction, and converting such a one would be out of range.
int Milliseconds(const Json& request, const char* key, int fallback) {
    if (!request.contains(key)) {
        return fallback;
    }
    const Json& value = request.at(key);
    // The parser stores a whole number without a sign as unsigned, a negative one as signed, and
    // one with a fraction or exponent as floating point. So 2147483647 passes, while -1, 1.5, 1e3
    // and 2147483648 are refused.
    if (!value.is_number_unsigned() ||
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
        throw CBadRequest(std::string("\"") + key + "\" must be a whole number of milliseconds");
    }
    return static_cast<int>(value.get<uint64_t>());
}

}  // namespace

// Stores references only, so the six objects must outlive the page.
CControlPage::CControlPage(CModel& model, CConnectionTable& connections, CFaultSet& faults,
                           CHoldRegistry& holds, CHttpServer& server,
                           CDiscoveryBehaviour& discovery)
    : m_model(model),
      m_connections(connections),
      m_faults(faults),
      m_holds(holds),
      m_server(server),
      m_discovery(discovery) {}

std::pair<unsigned, std::string> CControlPage::Handle(const std::string& httpMethod,
                                                      const std::string& body) {
    Json reply{{"ok", true}};
    try {
        // The || binds tighter than the ?:, so a GET ignores its body, and a POST with an empty
        // body also asks for the status.
        const Json request =
            httpMethod == "GET" || body.empty() ? Json{{"command", "status"}} : Json::parse(body);
        const std::string command = Text(request, "command");
        if (command == "status") {
            Status(reply);
        } else if (command == "model") {
            Describe(reply);
        } else if (command == "set") {
            Set(request, reply);
        } else if (command == "fault") {
            std::string error;
            // ParseFault fills error only when it returns nullopt; the text then goes out as the
            // 400 message.
            const auto fault = ParseFault(Text(request, "fault"), error);
            if (!fault) {
                throw CBadRequest(error);
            }
            m_faults.Add(*fault);
        } else if (command == "clear-faults") {
            // Two calls are needed: CFaultSet::Add passes faults on the whole server to a listener
            // and does not store them, so Clear alone would leave them in force.
            m_faults.Clear();
            m_server.ClearServerFaults();
        } else if (command == "discovery") {
            // A key left out falls back to the current setting, so {"silent":true} leaves the
            // other two as they are. load() hands over plain values, from which value() takes its
            // result type.
            m_discovery.delayMs = Milliseconds(request, "delayMs", m_discovery.delayMs.load());
            m_discovery.silent = request.value("silent", m_discovery.silent.load());
            m_discovery.closeEmpty = request.value("closeEmpty", m_discovery.closeEmpty.load());
        } else {
            throw CBadRequest("unknown command \"" + command + "\"");
        }
    } catch (const std::exception& e) {
        // Reached by malformed JSON and by a value of the wrong JSON type as well as by
        // CBadRequest. A new object is built, so nothing of a half-filled reply is sent.
        return {400, Dump(Json{{"ok", false}, {"error", e.what()}})};
    }
    return {200, Dump(reply)};
}

void CControlPage::Status(Json& reply) const {
    // One snapshot serves the whole list; c.controller is an index into it.
    const auto controllers = m_model.Snapshot();
    Json list = Json::array();
    for (const CConnection& c : m_connections.List()) {
        Json registrations = Json::object();
        for (const auto& [feature, count] : c.registrations) {
            registrations[feature] = count;
        }
        list.push_back({{"id", c.id},
                        {"controller", controllers.at(c.controller).name},
                        {"clientId", c.clientId},
                        {"registrations", registrations}});
    }
    Json faults = Json::array();
    for (const CFault& f : m_faults.List()) {
        // Spec gives the notation that the fault command accepts. The number after "*" is what is
        // left, since CFaultSet::Take counts the stored fault down.
        faults.push_back(f.Spec());
    }
    reply["requests"] = m_server.Answered();
    reply["heldRequests"] = m_holds.Count();
    reply["listening"] = m_server.Listening();
    reply["connections"] = list;
    reply["faults"] = faults;
    reply["discovery"] = {{"delayMs", m_discovery.delayMs.load()},
                          {"silent", m_discovery.silent.load()},
                          {"closeEmpty", m_discovery.closeEmpty.load()}};
}

void CControlPage::Describe(Json& reply) const {
    Json list = Json::array();
    for (const CController& c : m_model.Snapshot()) {
        Json features = Json::array();
        for (const CSimulatedFeature& f : c.features) {
            features.push_back({{"name", f.name},
                                {"attributes", AttributesJson(f.attributes)},
                                {"timeOut", f.timeOut},
                                {"changedAt", f.changedAt}});
        }
        list.push_back({{"name", c.name},
                        {"type", c.type},
                        {"vmdId", c.vmdId},
                        {"status", c.status},
                        {"sequence", c.sequence},
                        {"features", features}});
    }
    reply["controllers"] = list;
}

void CControlPage::Set(const Json& request, Json& reply) {
    // Only a missing "controller" means the first one, index 0. A key that is present but no
    // string throws in Text, and an unknown name gives an empty index.
    const auto index = request.contains("controller")
                           ? m_model.FindControllerByName(Text(request, "controller"))
                           : std::optional<size_t>(0);
    if (!index) {
        throw CBadRequest("no such controller");
    }
    Attributes values;
    // Kept in a local because items() refers to the object it walks; called on the temporary that
    // value() returns, it would dangle inside the loop. Without "attributes" the loop runs zero
    // times.
    const Json attributes = request.value("attributes", Json::object());
    for (const auto& [key, value] : attributes.items()) {
        // Throws unless the value is a string, so {"Run":1} gives a 400. All values are converted
        // before m_model.Set is called, so such a request changes nothing.
        values.emplace_back(key, value.get<std::string>());
    }
    if (m_model.Set(*index, Text(request, "feature"), values, true) != ESetOutcome::kOk) {
        throw CBadRequest("no such feature");
    }
    reply["serverContext"] = std::to_string(m_model.Sequence(*index));
}

}  // namespace controller
