/*
 * Answers control requests with JSON. Handle turns the request into a command object, picks a
 * branch by its "command" text and lets Status, Describe or Set fill in a reply that starts as ok:
 * true. Those helpers report trouble by throwing, and Handle alone turns an exception into a 400
 * reply, so a half-filled reply is not sent. The page works on references to the model,
 * connections, faults, holds, server and discovery switches, which must all outlive it.
 */
#include "control_page.h"

#include <stdexcept>

namespace controller {

// The command names here are kept in step with the comparisons in Handle by hand.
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

struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Json AttributesJson(const Attributes& attributes) {
    Json json = Json::object();
    for (const auto& [name, value] : attributes) {
        json[name] = value;
    }
    return json;
}

std::string Text(const Json& request, const char* key) {
    // Checked before at(), which would throw the library's own message for a missing key. This way
    // the 400 reply names the key that is wrong.
    if (!request.contains(key) || !request.at(key).is_string()) {
        throw BadRequest(std::string("\"") + key + "\" must be a string");
    }
    return request.at(key).get<std::string>();
}

}  // namespace

ControlPage::ControlPage(Model& model, ConnectionTable& connections, FaultSet& faults,
                         HoldRegistry& holds, HttpServer& server, DiscoveryBehaviour& discovery)
    : model_(model),
      connections_(connections),
      faults_(faults),
      holds_(holds),
      server_(server),
      discovery_(discovery) {}

std::pair<unsigned, std::string> ControlPage::Handle(const std::string& http_method,
                                                     const std::string& body) {
    Json reply{{"ok", true}};
    try {
        // A GET ignores its body, and an empty POST counts as a status request too. Malformed JSON
        // makes parse throw, which ends in the 400 below.
        const Json request =
            http_method == "GET" || body.empty() ? Json{{"command", "status"}} : Json::parse(body);
        const std::string command = Text(request, "command");
        if (command == "status") {
            Status(reply);
        } else if (command == "model") {
            Describe(reply);
        } else if (command == "set") {
            Set(request, reply);
        } else if (command == "fault") {
            std::string error;
            const auto fault = ParseFault(Text(request, "fault"), error);
            if (!fault) {
                throw BadRequest(error);
            }
            faults_.Add(*fault);
        } else if (command == "clear-faults") {
            // The FaultSet stores request faults only, so faults on the server itself have to be
            // cleared through the server.
            faults_.Clear();
            server_.ClearServerFaults();
        } else if (command == "discovery") {
            // A key left out falls back to the value now in force, so a request with only
            // "silent":true leaves the delay and closeEmpty as they were. A value of the wrong
            // type throws.
            discovery_.delay_ms = request.value("delayMs", discovery_.delay_ms.load());
            discovery_.silent = request.value("silent", discovery_.silent.load());
            discovery_.close_empty = request.value("closeEmpty", discovery_.close_empty.load());
        } else {
            throw BadRequest("unknown command \"" + command + "\"");
        }
    } catch (const std::exception& e) {
        return {400, Json{{"ok", false}, {"error", e.what()}}.dump()};
    }
    return {200, reply.dump()};
}

void ControlPage::Status(Json& reply) const {
    const auto controllers = model_.Snapshot();
    // Made an array explicitly: a default Json is null, and with no connections the reply should
    // still hold [].
    Json list = Json::array();
    for (const Connection& c : connections_.List()) {
        Json registrations = Json::object();
        for (const auto& [feature, count] : c.registrations) {
            registrations[feature] = count;
        }
        list.push_back({{"id", c.id},
                        {"controller", controllers.at(c.controller).name},
                        {"clientId", c.client_id},
                        {"registrations", registrations}});
    }
    Json faults = Json::array();
    // Spec gives the text form with the uses left: refuse*3 shows as refuse*2 once a request has
    // taken it. Server faults do not appear, as they are not stored.
    for (const Fault& f : faults_.List()) {
        faults.push_back(f.Spec());
    }
    reply["requests"] = server_.Answered();
    reply["heldRequests"] = holds_.Count();
    reply["listening"] = server_.Listening();
    reply["connections"] = list;
    reply["faults"] = faults;
    reply["discovery"] = {{"delayMs", discovery_.delay_ms.load()},
                          {"silent", discovery_.silent.load()},
                          {"closeEmpty", discovery_.close_empty.load()}};
}

void ControlPage::Describe(Json& reply) const {
    Json list = Json::array();
    for (const Controller& c : model_.Snapshot()) {
        Json features = Json::array();
        for (const Feature& f : c.features) {
            features.push_back({{"name", f.name},
                                {"attributes", AttributesJson(f.attributes)},
                                {"timeOut", f.time_out},
                                {"changedAt", f.changed_at}});
        }
        list.push_back({{"name", c.name},
                        {"type", c.type},
                        {"vmdId", c.vmd_id},
                        {"status", c.status},
                        {"sequence", c.sequence},
                        {"features", features}});
    }
    reply["controllers"] = list;
}

void ControlPage::Set(const Json& request, Json& reply) {
    // Without a "controller" key index 0 is used. A name that is not found gives an empty
    // optional, which is refused below.
    const auto index = request.contains("controller")
                           ? model_.FindControllerByName(Text(request, "controller"))
                           : std::optional<size_t>(0);
    if (!index) {
        throw BadRequest("no such controller");
    }
    Attributes values;
    // Held in a named variable because items() only refers to the object it walks; called on a
    // temporary, it could dangle during the loop.
    const Json attributes = request.value("attributes", Json::object());
    for (const auto& [key, value] : attributes.items()) {
        // get throws for a value that is not a string, such as 5, so the request is refused before
        // the model is touched.
        values.emplace_back(key, value.get<std::string>());
    }
    if (model_.Set(*index, Text(request, "feature"), values, true) != SetOutcome::kOk) {
        throw BadRequest("no such feature");
    }
    reply["serverContext"] = std::to_string(model_.Sequence(*index));
}

}  // namespace controller
