// Open connections: the ConnectionID a Connect handed out, the controller it reaches and the
// features it registered. A registration is counted: the component sends one
// UnregisterFeature per sink it removes, and the others on the same feature stay registered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace controller {

struct CConnection {
    std::string id;
    size_t controller = 0;
    std::string clientId;
    std::vector<std::pair<std::string, int>> registrations;  // feature, count, in first-come order
};

enum class EUnregisterOutcome { kOk, kNoConnection, kNotRegistered };

class CConnectionTable {
  public:
    CConnectionTable();

    // Called with its ConnectionID after a connection is removed, outside the table's lock.
    void SetListener(std::function<void(const std::string&)> listener);

    std::string Open(size_t controller, const std::string& clientId);
    bool Close(const std::string& id);
    std::optional<CConnection> Find(const std::string& id) const;
    bool Register(const std::string& id, const std::string& feature);
    EUnregisterOutcome Unregister(const std::string& id, const std::string& feature);
    std::vector<CConnection> List() const;
    // The ConnectionIDs that registered `feature` of `controller`.
    std::vector<std::string> Registrants(size_t controller, const std::string& feature) const;

  private:
    using FeatureKey = std::pair<size_t, std::string>;  // controller, feature

    // Callers hold the lock.
    void Forget(const CConnection& connection, const std::string& feature);

    mutable std::mutex m_mutex;
    std::map<std::string, CConnection> m_connections;
    // Who registered what, so that a change finds its connections without a scan.
    std::map<FeatureKey, std::set<std::string>> m_registrants;
    uint32_t m_salt;
    uint32_t m_next = 0;
    std::function<void(const std::string&)> m_listener;
};

}  // namespace controller
