// The controllers behind the page: one Session per controller path, opened at its first use and
// kept, so that the page outlives a controller's restart. Answers are JSON for the API; the
// sessions' state changes and the watched features' changes go to the hub as JSON events:
// {type: "state", path, state, code?} and {type: "change", path, feature, time, attributes}.
#pragma once

#include <sorvik/client.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "event_hub.h"

namespace sorvik::explorer {

class CControllers {
  public:
    CControllers(Plc plc, CEventHub& events);
    ~CControllers();
    CControllers(const CControllers&) = delete;
    CControllers& operator=(const CControllers&) = delete;

    // [{path, address, name, type, status}] of the hosts; of the discovery when discover.
    nlohmann::json List(const std::vector<std::string>& hosts, bool discover) const;
    // {path, state, features: [{name, attributes: [...]}]}
    nlohmann::json Features(const std::string& path);
    // {feature, read: ISO time, attributes: [{name, value}]}
    nlohmann::json Read(const std::string& path, const std::string& feature);
    void Write(const std::string& path, const std::string& feature, const Attributes& attributes);
    // Watching a feature that is watched already changes nothing but sends its values again.
    void Watch(const std::string& path, const std::string& feature);
    // False when it was not watched.
    bool Unwatch(const std::string& path, const std::string& feature);

  private:
    Session& SessionOf(const std::string& path);

    Plc m_plc;
    CEventHub& m_events;
    std::mutex m_mutex;
    // Never removed, so that a reference to one stays good.
    std::map<std::string, std::unique_ptr<Session>> m_sessions;
    // By path and feature; they go before the sessions they belong to.
    std::map<std::pair<std::string, std::string>, Subscription> m_watches;
};

// A session state's name for the page: "connected", "lost", "reconnecting", "gave-up".
const char* StateName(SessionState state);

}  // namespace sorvik::explorer
