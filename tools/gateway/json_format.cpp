/*
 * Maps the gateway's messages onto MQTT at QoS 1. The status is retained, so a late subscriber
 * still learns online or offline, while queued messages keep their own retain flag.
 */
#include "json_format.h"

namespace sorvik::gateway {

CJsonFormat::CJsonFormat(const CGatewayConfig& config)
    : m_base(config.prefix + "/" + config.gateway + "/"),
      m_statusTopic(m_base + "status" + config.suffix) {}

mqtt::message CJsonFormat::Will() {
    return mqtt::message(m_statusTopic, "offline", 1, true);
}

std::vector<std::string> CJsonFormat::Subscriptions() const {
    // Each '+' matches exactly one level, here controller and feature.
    return {m_base + "+/+/set", m_base + "+/+/get"};
}

std::vector<mqtt::message_ptr> CJsonFormat::Opening() {
    return {mqtt::make_message(m_statusTopic, "online", 1, true)};
}

mqtt::message_ptr CJsonFormat::Outgoing(const CMessage& message) {
    return mqtt::make_message(message.topic, message.payload, 1, message.retained);
}

mqtt::message_ptr CJsonFormat::Closing() {
    return mqtt::make_message(m_statusTopic, "offline", 1, true);
}

}  // namespace sorvik::gateway
