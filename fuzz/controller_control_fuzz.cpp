// Feeds arbitrary bytes to the simulator's two JSON readers: the control page (a GET or a POST
// body) and the --config file. The page answers every body with 200 or 400 and a JSON reply
// that says so; a config either gives controllers, which the page then describes, or throws
// std::runtime_error naming the problem. The first byte's low bit chooses the reader.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "config.h"
#include "control_page.h"

using namespace controller;

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// The parts of a running simulator that an input does not change: the server is never
// started, so nothing listens.
struct CServerParts {
    CModel model{DefaultControllers()};
    CConnectionTable connections;
    CFaultSet faults;
    CRecorder recorder;
    CHoldRegistry holds;
    CScheduler scheduler;
    CMethods methods{model, connections};
    CHttpServer server{CServerSettings{}, methods, holds, faults, recorder, scheduler};
};

CServerParts& Parts() {
    static CServerParts* const parts = new CServerParts;
    return *parts;
}

void CheckReply(const std::pair<unsigned, std::string>& reply) {
    Check(reply.first == 200 || reply.first == 400);
    const Json json = Json::parse(reply.second, nullptr, false);
    Check(json.is_object() && json.contains("ok") && json["ok"].is_boolean());
    Check(json["ok"].get<bool>() == (reply.first == 200));
}

// One page over a model of its own, so that no input sees what an earlier one changed: the
// body is POSTed, then the status is read with a GET. The POST's status code.
unsigned AskPage(std::vector<CController> controllers, const std::string& body) {
    CModel model(std::move(controllers));
    CConnectionTable connections;
    CFaultSet faults;
    CDiscoveryBehaviour discovery;
    CControlPage page(model, connections, faults, Parts().holds, Parts().server, discovery);
    const auto reply = page.Handle("POST", body);
    CheckReply(reply);
    const auto status = page.Handle("GET", {});
    CheckReply(status);
    Check(status.first == 200);
    return reply.first;
}

void ReadConfig(const std::string& text) {
    std::vector<CController> controllers;
    try {
        controllers = ParseConfig(text);
    } catch (const std::runtime_error&) {
        return;
    }
    Check(!controllers.empty());
    Check(AskPage(std::move(controllers), R"({"command":"model"})") == 200);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        ReadConfig(text);
    else
        AskPage(DefaultControllers(), text);
    return 0;
}
