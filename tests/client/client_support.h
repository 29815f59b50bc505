// What the client library's suites share: a simulator of the test's own with a store that
// points at it, and collectors that wait for what callbacks were given.
#pragma once

#include <gtest/gtest.h>
#include <sorvik/client.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/controller_process.h"
#include "support/temp_store.h"

namespace sorvik::test {

using namespace std::chrono_literals;

inline constexpr const char* kPlcPath = "127.0.0.1\\PLC_1\\Tavix";

// Everything a callback was given, in order, for a test thread to wait on.
template <class T>
class CCollected {
  public:
    void Add(const T& item) {
        {
            const std::lock_guard lock(m_mutex);
            m_items.push_back(item);
        }
        m_added.notify_all();
    }
    // True once at least count items arrived, within bound.
    bool WaitFor(size_t count, std::chrono::milliseconds bound = 20s) {
        std::unique_lock lock(m_mutex);
        return m_added.wait_for(lock, bound, [&] { return m_items.size() >= count; });
    }
    std::vector<T> Items() const {
        const std::lock_guard lock(m_mutex);
        return m_items;
    }
    size_t Size() const {
        const std::lock_guard lock(m_mutex);
        return m_items.size();
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<T> m_items;
};

using Changes = CCollected<Change>;

inline ChangeCallback Into(Changes& changes) {
    return [&changes](const Change& change) { changes.Add(change); };
}

using Values = std::map<std::string, std::string>;

// A feature's attributes as the simulator's model holds them now (its order is not kept there).
inline Values ModelValues(const CControllerProcess& sim, const std::string& feature) {
    Values out;
    const nlohmann::json model = sim.Control({{"command", "model"}});
    for (const nlohmann::json& controller : model["controllers"]) {
        for (const nlohmann::json& f : controller["features"]) {
            if (controller.value("name", "") == "PLC_1" && f.value("name", "") == feature)
                out = f["attributes"].get<Values>();
        }
    }
    return out;
}

inline Values ValuesOf(const Attributes& attributes) {
    Values out;
    for (const Attribute& a : attributes)
        out.emplace(a.name, a.value);
    return out;
}

// The registrations the simulator holds now, over all connections.
inline int Registrations(const CControllerProcess& sim) {
    int count = 0;
    const nlohmann::json status = sim.Status();
    for (const nlohmann::json& connection : status["connections"]) {
        for (const auto& [feature, n] : connection["registrations"].items())
            count += n.get<int>();
    }
    return count;
}

// The settings of a suite: the simulator's port, and a controller called lost at its first
// failed poll.
inline std::string ClientSettings(uint16_t port) {
    return PortSettings(port, {DwordLine("ReconnectAttempt", 0)});
}

}  // namespace sorvik::test
