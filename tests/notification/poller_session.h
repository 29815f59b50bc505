// One connection at sorvik-controller on loopback, as a notifier test needs it: the simulator
// (recording every request), a settings store whose Port_New is the simulator's, a connection
// opened there, and the registrations made at the controller.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "controller/messages.h"
#include "messaging/sorvik_app.h"
#include "notification/feature_change_notifier.h"
#include "support/controller_process.h"
#include "support/temp_store.h"

namespace sorvik::test {

inline OleString Ole(std::string_view text) {
    return OleString(text.begin(), text.end());
}

inline std::string Utf8(OleStringView text) {
    return std::string(text.begin(), text.end());
}

// Threads of this process right now.
inline size_t ThreadCount() {
    namespace fs = std::filesystem;
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// The threads before a test starts its own: a first thread is started and joined ahead, since
// a sanitizer's runtime adds a thread of its own with the first one.
inline size_t ThreadBaseline() {
    std::thread([] {}).join();
    return ThreadCount();
}

// Waits until the process has no more than count threads, for at most bound.
inline bool WaitForThreadCount(size_t count,
                               std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (ThreadCount() > count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class PollerSession {
  public:
    explicit PollerSession(std::vector<std::string> simulatorArgs = {"--long-poll-ms", "300"})
        : sim(std::move(simulatorArgs), true) {
        WriteSettings(1);
        TheApp().LoadSettings();
    }

    // Port_New names the simulator; ReconnectAttempt as given.
    void WriteSettings(DWORD reconnectAttempt) {
        store.Write(RegText(kSettingsKey, {DwordLine("Port_New", sim.Port()),
                                           DwordLine("ReconnectAttempt", reconnectAttempt)}));
    }

    std::string Connect() { return ConnectTo(sim); }

    // Registers the feature at the controller for connectionID; the answer's ServerContext.
    std::string RegisterAtController(const std::string& connectionID, std::string_view feature) {
        const HttpReply reply = Call(sim, "RegisterFeature", connectionID, FeatureBody(feature));
        EXPECT_EQ(Field(reply.text, "Result"), "OK") << reply.text;
        return Field(reply.text, "ServerContext").value_or("");
    }

    void Change(std::string_view feature, std::string_view attribute, std::string_view value) {
        sim.Control({{"command", "set"},
                     {"feature", feature},
                     {"attributes", {{std::string(attribute), value}}}});
    }

    int StartPoller(CFeatureChangeNotifier& notifier, const std::string& connectionID) {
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
        for (const nlohmann::json& record : sim.Records()) {
            if (record.value("method", "") == "GetChangedFeature")
                bodies.push_back(record.value("body", ""));
        }
        return bodies;
    }

    ControllerProcess sim;
    TempStore store;

  private:
    static constexpr const char* kSettingsKey =
        "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults";
};

}  // namespace sorvik::test
