// The controllers behind the page: one Session per controller path, opened at its first use and
// kept, so that the page outlives a controller's restart. Answers are JSON for the API.
#pragma once

#include <sorvik/client.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sorvik::explorer {

class Controllers {
  public:
    explicit Controllers(Plc plc);
    ~Controllers();
    Controllers(const Controllers&) = delete;
    Controllers& operator=(const Controllers&) = delete;

    // [{path, address, name, type, status}] of the hosts; of the discovery when discover.
    nlohmann::json List(const std::vector<std::string>& hosts, bool discover) const;
    // {path, state, features: [{name, attributes: [...]}]}
    nlohmann::json Features(const std::string& path);
    // {feature, read: ISO time, attributes: [{name, value}]}
    nlohmann::json Read(const std::string& path, const std::string& feature);
    void Write(const std::string& path, const std::string& feature, const Attributes& attributes);

  private:
    Session& SessionOf(const std::string& path);

    Plc m_plc;
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Session>> m_sessions;
};

// A session state's name for the page: "connected", "lost", "reconnecting", "gave-up".
const char* StateName(SessionState state);

}  // namespace sorvik::explorer
