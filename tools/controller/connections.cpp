#include "connections.h"

#include <cstdio>
#include <random>

namespace controller {

// A salt per run, so a restarted simulator never hands out the identifiers of the last run.
ConnectionTable::ConnectionTable() : salt_(std::random_device{}() & 0xFFFF0000u) {}

void ConnectionTable::SetListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::string ConnectionTable::Open(size_t controller, const std::string& client_id) {
    std::lock_guard lock(mutex_);
    char id[16];
    std::snprintf(id, sizeof id, "%08X", salt_ + ++next_);
    connections_[id] = Connection{id, controller, client_id, {}};
    return id;
}

bool ConnectionTable::Close(const std::string& id) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        if (connections_.erase(id) == 0) {
            return false;
        }
        listener = listener_;
    }
    if (listener) {
        listener();
    }
    return true;
}

std::optional<Connection> ConnectionTable::Find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool ConnectionTable::Register(const std::string& id, const std::string& feature) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) {
        return false;
    }
    for (auto& [name, count] : it->second.registrations) {
        if (name == feature) {
            ++count;
            return true;
        }
    }
    it->second.registrations.emplace_back(feature, 1);
    return true;
}

UnregisterOutcome ConnectionTable::Unregister(const std::string& id, const std::string& feature) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) {
        return UnregisterOutcome::kNoConnection;
    }
    auto& registrations = it->second.registrations;
    for (auto r = registrations.begin(); r != registrations.end(); ++r) {
        if (r->first == feature) {
            if (--r->second == 0) {
                registrations.erase(r);
            }
            return UnregisterOutcome::kOk;
        }
    }
    return UnregisterOutcome::kNotRegistered;
}

std::vector<Connection> ConnectionTable::List() const {
    std::lock_guard lock(mutex_);
    std::vector<Connection> list;
    for (const auto& [id, connection] : connections_) {
        list.push_back(connection);
    }
    return list;
}

}  // namespace controller
