// A consumer of the gateway's topics, of our own on Paho: everything under a filter, kept in
// arrival order for a test to wait on, and requests published as a consumer sends them. Its
// session is kept at the broker (fixed id, no clean start), so a broker restart loses nothing,
// and it is back within 50 ms of the broker (Paho's own reconnects take seconds).
#pragma once

#include <mqtt/async_client.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mosquitto_process.h"

namespace sorvik::test {

struct CReceived {
    std::string topic;
    std::string payload;
    std::string correlation;
    nlohmann::json Json() const { return nlohmann::json::parse(payload, nullptr, false); }
};

class CSubscriber : private mqtt::callback {
  public:
    CSubscriber(const CMosquittoProcess& broker, EBrokerMode mode, std::string filter,
                std::string clientId = "test-subscriber");
    ~CSubscriber() override;

    bool Connected() const { return m_client.is_connected(); }
    void Publish(const std::string& topic, const std::string& payload,
                 const mqtt::properties& props = {});

    // The first message from index `from` on that test accepts, waiting up to bound.
    std::optional<CReceived> WaitFor(const std::function<bool(const CReceived&)>& test,
                                     std::chrono::milliseconds bound = std::chrono::seconds(20),
                                     size_t from = 0);
    // The first JSON message on topic whose field has value.
    std::optional<CReceived> WaitForField(
        const std::string& topic, const std::string& field, const nlohmann::json& value,
        std::chrono::milliseconds bound = std::chrono::seconds(20));
    std::vector<CReceived> All() const;

  private:
    void connected(const std::string&) override;
    void message_arrived(mqtt::const_message_ptr message) override;
    void KeepConnected();

    std::string m_filter;
    mqtt::async_client m_client;
    mqtt::connect_options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<CReceived> m_received;
    std::mutex m_closeMutex;
    bool m_closing = false;
    std::condition_variable m_closed;
    std::thread m_reconnecter;
};

}  // namespace sorvik::test
