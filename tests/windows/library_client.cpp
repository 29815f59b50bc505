// A client of the registered sorvik.dll through the C++ client library, as a Windows host would
// write it: Browse, Connect, Get, Set, a watch with its first values and a change, and a Session.
// Ends with "N passed, N failed".
#include <sorvik/client.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "checks.h"
#include "module_use.h"

namespace {

using namespace std::chrono_literals;

// The "Value" of each change as it arrives, for the main thread to wait on.
class CValues {
  public:
    // The returned function holds a pointer to this object, so the object must outlive the
    // subscription that calls it.
    sorvik::ChangeCallback Callback() {
        return [this](const sorvik::Change& change) {
            const std::lock_guard lock(m_mutex);
            // A change without a "Value" is queued as "?", so it still ends a wait and then fails
            // the comparison.
            m_values.push_back(sorvik::ValueOf(change.attributes, "Value").value_or("?"));
            m_arrived.notify_all();
        };
    }
    std::optional<std::string> Next(std::chrono::seconds bound) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before sleeping, so a value that came before this call is taken
        // at once. After the bound the result is empty, which equals no string.
        if (!m_arrived.wait_for(lock, bound, [this] { return m_taken < m_values.size(); }))
            return std::nullopt;
        return m_values[m_taken++];
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_values;
    size_t m_taken = 0;
};

void Run(CChecks& checks) {
    const sorvik::Plc plc = sorvik::Plc::Registered();
    const std::vector<sorvik::ControllerInfo> found = plc.Browse();
    // Stops here when the check fails, because found[0] is used again below.
    if (!checks.Check(!found.empty() && found[0].name == "PLC_1", "Browse finds PLC_1"))
        return;
    const sorvik::Connection connection = plc.Connect("PLC_1");
    checks.Check(!connection.Features().empty(), "Connect by name gives the features");
    checks.Check(sorvik::ValueOf(connection.Get("AutoStart"), "Value") == "Off",
                 "Get AutoStart reads Value=Off");
    // Declared before the watch's block, so it is destroyed after the subscription whose callback
    // fills it.
    CValues values;
    {
        const sorvik::Subscription watch = connection.Watch("AutoStart", values.Callback());
        checks.Check(values.Next(30s) == "Off", "the watch gets the first values");
        connection.Set("AutoStart", {{"Value", "On"}});
        // The first value was taken above, so this waits for the second one.
        checks.Check(values.Next(60s) == "On", "the watch is told of the change");
    }
    try {
        connection.Get("PLCInstance");
        checks.Check(false, "an unreadable feature is an Error");
    } catch (const sorvik::Error& e) {
        checks.Check(e.code() == EFP_GET_FEATURE_FAILED && e.Name() == "EFP_GET_FEATURE_FAILED",
                     "an unreadable feature is an Error with its code");
    }
    // Opened by the path that Browse gave, where the connection above went by name; the "On" read
    // below was written by that connection's Set.
    sorvik::Session session(plc, found[0].path);
    checks.Check(session.State().state == sorvik::SessionState::kConnected, "a Session connects");
    checks.Check(sorvik::ValueOf(session.Get("AutoStart"), "Value") == "On",
                 "the Session reads the written value");
}

}  // namespace

int main() {
    using namespace std::chrono_literals;
    CChecks checks;
    try {
        Run(checks);
    } catch (const sorvik::Error& e) {
        std::printf("       %s (%s)\n", e.what(), e.Name().c_str());
        checks.Check(false, "no unexpected Error");
    }
    // Run has returned or unwound by now, so its connection, session and Plc are gone before the
    // module is asked.
    checks.Check(UnloadsWithin(30s), "the module is unused once everything is released");
    return checks.Finish();
}
