// The gateway as one Sparkplug B edge node: the node's NDEATH as the will of each connection, its
// births opening it, the queue's messages given their seq as they go, commands turned into writes
// to the controllers, and, with a primary host, nothing sent while that host says it is offline.
#pragma once

#include <atomic>
#include <functional>

#include "broker_format.h"
#include "device_sink.h"
#include "gateway_config.h"
#include "log.h"
#include "mqtt_request.h"
#include "node.h"

namespace sorvik::gateway {

class CSparkplugFormat : public IBrokerFormat, public IDeviceSink {
  public:
    using Enqueue = std::function<void(const std::string& topic, std::string payload)>;
    using Route = std::function<void(const std::string& device, CMqttRequest request)>;

    // What a message on one of the node's subscriptions calls for.
    struct CArrival {
        bool reopen = false;    // the births again (a rebirth, the primary host is back)
        mqtt::message_ptr now;  // to publish at once (the node's death, its host gone)
    };

    CSparkplugFormat(const CGatewayConfig& config, Enqueue enqueue);

    mqtt::message Will() override;
    std::vector<std::string> Subscriptions() const override;
    std::vector<mqtt::message_ptr> Opening() override;
    mqtt::message_ptr Outgoing(const CMessage& message) override;
    mqtt::message_ptr Closing() override;
    void Lost() override { m_live = false; }
    bool MaySend() const override { return m_hostOnline; }

    void Online(const std::string& device, const std::vector<std::string>& features) override;
    void Unavailable(const std::string& device, const std::string& feature) override;
    void Lost(const std::string& device) override;
    void Value(const std::string& device, const std::string& feature,
               const Attributes& attributes) override;
    void Written(const std::string& device, const std::string& feature,
                 std::error_code code) override;

    // Writes go to route, one request per feature.
    CArrival Arrived(const std::string& topic, const std::string& payload, const Route& route);

  private:
    CArrival HostState(const std::string& payload);
    void Hand(const Enqueue& enqueue, sparkplug::COutgoing message) const;

    std::string m_stateTopic;  // empty without a primary host
    sparkplug::CNode m_node;
    std::atomic<bool> m_hostOnline;
    // Between the births of a connection and its end: data made meanwhile is no history.
    std::atomic<bool> m_live = false;
    CWarningLimiter m_warnings;  // of commands refused, by topic: anyone may send them
};

}  // namespace sorvik::gateway
