// One connection at sorvik-controller on loopback, as a notifier test needs it: the simulator
// (recording every request), a settings store whose Port_New is the simulator's, a connection
// opened there, and the registrations made at the controller.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "controller/messages.h"
#include "messaging/sorvik_app.h"
#include "notification/feature_change_notifier.h"
#include "support/controller_process.h"
#include "support/temp_store.h"
#include "support/test_app.h"
#include "support/wait.h"

using namespace sorvik::core;

namespace sorvik::test {

inline OleString Ole(std::string_view text) {
    return OleString(text.begin(), text.end());
}

inline std::string Utf8(OleStringView text) {
    return std::string(text.begin(), text.end());
}

class CPollerSession {
  public:
    explicit CPollerSession(std::vector<std::string> simulatorArgs = {"--long-poll-ms", "300"})
        : sim(std::move(simulatorArgs), true) {
        WriteSettings(1);
        sorvik::test::TestApp().LoadSettings();
    }

    // Port_New names the simulator; ReconnectAttempt as given.
    void WriteSettings(DWORD reconnectAttempt) {
        store.Write(PortSettings(sim.Port(), {DwordLine("ReconnectAttempt", reconnectAttempt)}));
    }

    std::string Connect() { return ConnectTo(sim); }

    // Registers the feature at the controller for connectionID; the answer's ServerContext.
    std::string RegisterAtController(const std::string& connectionID, std::string_view feature) {
        const CHttpReply reply = Call(sim, "RegisterFeature", connectionID, FeatureBody(feature));
        EXPECT_EQ(Field(reply.text, "Result"), "OK") << reply.text;
        return Field(reply.text, "ServerContext").value_or("");
    }

    EResult StartPoller(CFeatureChangeNotifier& notifier, const std::string& connectionID) {
        const CStringHolder id{OleStringView(Ole(connectionID))};
        const CStringHolder url{
            OleStringView(Ole("http://LOCALHOST:" + std::to_string(sim.Port())))};
        const CStringHolder host{OLESTR("LOCALHOST")};
        const CStringHolder page{OLESTR("/goform/Request")};
        return notifier.StartPoller(id.Get(), url.Get(), host.Get(), page.Get());
    }

    // The bodies of the GetChangedFeature requests that reached the simulator, in order.
    std::vector<std::string> Polls() const {
        std::vector<std::string> bodies;
        for (const nlohmann::json& record : sim.Records("GetChangedFeature"))
            bodies.push_back(record.value("body", ""));
        return bodies;
    }

    CControllerProcess sim;
    CTempStore store;
};

}  // namespace sorvik::test
