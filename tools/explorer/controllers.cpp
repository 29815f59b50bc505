#include "controllers.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <utility>

namespace sorvik::explorer {
namespace {

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%FT%T", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
    return text;
}

nlohmann::json ToJson(const Attributes& attributes) {
    nlohmann::json out = nlohmann::json::array();
    for (const Attribute& a : attributes)
        out.push_back({{"name", a.name}, {"value", a.value}});
    return out;
}

// Called from the client library's callback thread, which a throw would end: a controller's
// text that is not UTF-8 is written with replacement characters, and a failure is logged.
void Publish(CEventHub& events, const std::function<nlohmann::json()>& event) noexcept {
    try {
        events.Publish(event().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& e) {
        std::cerr << "sorvik-explorer: an event was lost: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "sorvik-explorer: an event was lost\n";
    }
}

}  // namespace

const char* StateName(SessionState state) {
    switch (state) {
        case SessionState::kConnected:
        case SessionState::kRestored:
            return "connected";
        case SessionState::kLost:
            return "lost";
        case SessionState::kReconnecting:
            return "reconnecting";
        case SessionState::kGaveUp:
            return "gave-up";
    }
    return "lost";
}

CControllers::CControllers(Plc plc, CEventHub& events) : m_plc(std::move(plc)), m_events(events) {}

CControllers::~CControllers() {
    const std::lock_guard lock(m_mutex);
    m_watches.clear();
}

nlohmann::json CControllers::List(const std::vector<std::string>& hosts, bool discover) const {
    nlohmann::json out = nlohmann::json::array();
    for (const ControllerInfo& c : discover ? m_plc.Discover() : m_plc.Browse(hosts)) {
        out.push_back({{"path", c.path},
                       {"address", c.address},
                       {"name", c.name},
                       {"type", c.type},
                       {"status", c.status},
                       {"announced", c.announced},
                       {"networkAddress", c.networkAddress}});
    }
    return out;
}

nlohmann::json CControllers::Features(const std::string& path) {
    Session& session = SessionOf(path);
    nlohmann::json features = nlohmann::json::array();
    for (const FeatureInfo& f : session.Features())
        features.push_back({{"name", f.name}, {"attributes", f.attributes}});
    return {{"path", path}, {"state", StateName(session.State().state)}, {"features", features}};
}

nlohmann::json CControllers::Read(const std::string& path, const std::string& feature) {
    const Attributes attributes = SessionOf(path).Get(feature);
    return {{"feature", feature}, {"read", UtcNow()}, {"attributes", ToJson(attributes)}};
}

void CControllers::Write(const std::string& path, const std::string& feature,
                         const Attributes& attributes) {
    SessionOf(path).Set(feature, attributes);
}

void CControllers::Watch(const std::string& path, const std::string& feature) {
    Session& session = SessionOf(path);
    Subscription subscription = session.Watch(feature, [this, path](const Change& change) {
        Publish(m_events, [&] {
            return nlohmann::json{{"type", "change"},
                                  {"path", path},
                                  {"feature", change.feature},
                                  {"time", UtcNow()},
                                  {"attributes", ToJson(change.attributes)}};
        });
    });
    Subscription replaced;
    const std::lock_guard lock(m_mutex);
    replaced = std::exchange(m_watches[{path, feature}], std::move(subscription));
}

bool CControllers::Unwatch(const std::string& path, const std::string& feature) {
    Subscription removed;
    const std::lock_guard lock(m_mutex);
    const auto it = m_watches.find({path, feature});
    if (it == m_watches.end())
        return false;
    removed = std::move(it->second);
    m_watches.erase(it);
    return true;
}

// The Connect runs outside the lock, so that a controller that does not answer holds up only
// the requests for it.
Session& CControllers::SessionOf(const std::string& path) {
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_sessions.find(path);
        if (it != m_sessions.end())
            return *it->second;
    }
    auto made = std::make_unique<Session>(m_plc, path, [this, path](const SessionEvent& e) {
        Publish(m_events, [&] {
            nlohmann::json event{{"type", "state"}, {"path", path}, {"state", StateName(e.state)}};
            if (e.code)
                event["code"] = e.code.message();
            return event;
        });
    });
    const std::lock_guard lock(m_mutex);
    // Another request may have made one meanwhile; the spare goes after the lock.
    return *m_sessions.try_emplace(path, std::move(made)).first->second;
}

}  // namespace sorvik::explorer
