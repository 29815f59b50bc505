/*
 * Keeps the open connections in two maps under one mutex: connections_ by ConnectionID, and
 * registrants_, the reverse index from a controller and feature to the IDs registered on it. Open
 * adds a connection, Register and Unregister change its counts, and Close removes it from both
 * maps and then tells the listener. A connection is in the index for a feature exactly while its
 * count there is above zero, so code that edits one map must edit the other under the same lock.
 */
#include "connections.h"

#include <cstdio>
#include <random>

namespace controller {

// A salt per run, so a restarted simulator never hands out the identifiers of the last run.
ConnectionTable::ConnectionTable() : salt_(std::random_device{}() & 0xFFFF0000u) {}

void ConnectionTable::SetListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::string ConnectionTable::Open(size_t controller, const std::string& client_id) {
    std::lock_guard lock(mutex_);
    char id[16];
    // The salt fills the high 16 bits and the counter starts at 1 in the low ones: with salt
    // A3F10000 the first ID is A3F10001. Eight digits and the NUL fit in the buffer.
    std::snprintf(id, sizeof id, "%08X", salt_ + ++next_);
    connections_[id] = Connection{id, controller, client_id, {}};
    return id;
}

bool ConnectionTable::Close(const std::string& id) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end()) {
            return false;
        }
        for (const auto& [feature, count] : it->second.registrations) {
            Forget(it->second, feature);
        }
        connections_.erase(it);
        // Copied under the lock and called after it is released: the mutex is not recursive, so a
        // listener that calls back into the table would otherwise deadlock.
        listener = listener_;
    }
    if (listener) {
        listener(id);
    }
    return true;
}

void ConnectionTable::Forget(const Connection& connection, const std::string& feature) {
    auto it = registrants_.find({connection.controller, feature});
    // An emptied set is removed too, so the index holds no key without registrants.
    if (it != registrants_.end() && it->second.erase(connection.id) != 0 && it->second.empty()) {
        registrants_.erase(it);
    }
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
    // Only the first registration reaches the index. A second one on LED just raises the count to
    // 2, and it then takes two Unregister calls to drop it.
    it->second.registrations.emplace_back(feature, 1);
    registrants_[{it->second.controller, feature}].insert(id);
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
                Forget(it->second, feature);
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

std::vector<std::string> ConnectionTable::Registrants(size_t controller,
                                                      const std::string& feature) const {
    std::lock_guard lock(mutex_);
    auto it = registrants_.find({controller, feature});
    if (it == registrants_.end()) {
        return {};
    }
    return {it->second.begin(), it->second.end()};
}

}  // namespace controller
