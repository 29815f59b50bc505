#include "connections.h"

#include <cstdio>
#include <random>

namespace controller {

// A salt per run, so a restarted simulator never hands out the identifiers of the last run.
CConnectionTable::CConnectionTable() : m_salt(std::random_device{}() & 0xFFFF0000u) {}

void CConnectionTable::SetListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

std::string CConnectionTable::Open(size_t controller, const std::string& clientId) {
    std::lock_guard lock(m_mutex);
    char id[16];
    std::snprintf(id, sizeof id, "%08X", m_salt + ++m_next);
    m_connections[id] = CConnection{id, controller, clientId, {}};
    return id;
}

bool CConnectionTable::Close(const std::string& id) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_connections.find(id);
        if (it == m_connections.end()) {
            return false;
        }
        for (const auto& [feature, count] : it->second.registrations) {
            Forget(it->second, feature);
        }
        m_connections.erase(it);
        listener = m_listener;
    }
    if (listener) {
        listener(id);
    }
    return true;
}

void CConnectionTable::Forget(const CConnection& connection, const std::string& feature) {
    auto it = m_registrants.find({connection.controller, feature});
    if (it != m_registrants.end() && it->second.erase(connection.id) != 0 && it->second.empty()) {
        m_registrants.erase(it);
    }
}

std::optional<CConnection> CConnectionTable::Find(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool CConnectionTable::Register(const std::string& id, const std::string& feature) {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return false;
    }
    for (auto& [name, count] : it->second.registrations) {
        if (name == feature) {
            ++count;
            return true;
        }
    }
    it->second.registrations.emplace_back(feature, 1);
    m_registrants[{it->second.controller, feature}].insert(id);
    return true;
}

EUnregisterOutcome CConnectionTable::Unregister(const std::string& id, const std::string& feature) {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return EUnregisterOutcome::kNoConnection;
    }
    auto& registrations = it->second.registrations;
    for (auto r = registrations.begin(); r != registrations.end(); ++r) {
        if (r->first == feature) {
            if (--r->second == 0) {
                Forget(it->second, feature);
                registrations.erase(r);
            }
            return EUnregisterOutcome::kOk;
        }
    }
    return EUnregisterOutcome::kNotRegistered;
}

std::vector<CConnection> CConnectionTable::List() const {
    std::lock_guard lock(m_mutex);
    std::vector<CConnection> list;
    for (const auto& [id, connection] : m_connections) {
        list.push_back(connection);
    }
    return list;
}

std::vector<std::string> CConnectionTable::Registrants(size_t controller,
                                                       const std::string& feature) const {
    std::lock_guard lock(m_mutex);
    auto it = m_registrants.find({controller, feature});
    if (it == m_registrants.end()) {
        return {};
    }
    return {it->second.begin(), it->second.end()};
}

}  // namespace controller
