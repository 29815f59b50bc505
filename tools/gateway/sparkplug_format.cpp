/*
 * Ties the Sparkplug node to the broker connection. Device events go to m_node, and the messages
 * it makes come back through Hand into the queue; Outgoing gives each its seq when it leaves. Will
 * clears m_live for a new connection and Opening sets it with the births. Arrived turns commands
 * into routed writes, and the primary host's STATE into a call for births or a death. m_hostOnline
 * is what MaySend answers.
 */
#include "sparkplug_format.h"

#include "log.h"

namespace sorvik::gateway {
namespace {

// Births and data go at QoS 0, the death at 1, none retained: a host learns the state from the
// births, never from an old message the broker kept.
mqtt::message_ptr Message(const sparkplug::COutgoing& m, int qos) {
    return mqtt::make_message(m.topic, m.payload, qos, false);
}

}  // namespace

// The members depend on their declared order: m_stateTopic comes first because m_hostOnline is
// worked out from it. The callback holds this and reads m_live, which is initialized after m_node,
// so the node may call it only once construction is over.
CSparkplugFormat::CSparkplugFormat(const CGatewayConfig& config, Enqueue enqueue)
    : m_stateTopic(config.sparkplug.primaryHost.empty()
                       ? std::string()
                       : sparkplug::StateTopic(config.sparkplug.primaryHost)),
      m_node(config.sparkplug.group, config.sparkplugNode,
             [this, enqueue = std::move(enqueue)](sparkplug::COutgoing m) {
                 Hand(enqueue, std::move(m));
             }),
      m_hostOnline(m_stateTopic.empty()) {}

// Data made while nothing reaches a host goes out later as store-and-forward history, which a
// host keeps without taking it for the value now.
void CSparkplugFormat::Hand(const Enqueue& enqueue, sparkplug::COutgoing message) const {
    const std::optional<sparkplug::CTopic> topic = sparkplug::ParseTopic(message.topic);
    // Only device data is marked; births and deaths pass unchanged. A payload that does not parse
    // is queued as it was.
    if (!m_live && topic && topic->kind == sparkplug::EKind::kDData)
        message.payload = sparkplug::Historical(message.payload).value_or(message.payload);
    enqueue(message.topic, std::move(message.payload));
}

// A new connection waits for the primary host's retained STATE before it says anything.
mqtt::message CSparkplugFormat::Will() {
    m_live = false;
    // Without a primary host there is nothing to wait for and this is true at once; otherwise
    // MaySend stays false until HostState reads an online STATE.
    m_hostOnline = m_stateTopic.empty();
    const sparkplug::COutgoing death = m_node.NextDeath();
    return mqtt::message(death.topic, death.payload, 1, false);
}

std::vector<std::string> CSparkplugFormat::Subscriptions() const {
    std::vector<std::string> out = m_node.CommandFilters();
    if (!m_stateTopic.empty())
        out.push_back(m_stateTopic);
    return out;
}

std::vector<mqtt::message_ptr> CSparkplugFormat::Opening() {
    // Set before the births are gathered, so data handed over from here on is queued as current
    // and not as history.
    m_live = true;
    std::vector<mqtt::message_ptr> out;
    for (const sparkplug::COutgoing& birth : m_node.Births())
        out.push_back(Message(birth, 0));
    return out;
}

mqtt::message_ptr CSparkplugFormat::Outgoing(const CMessage& message) {
    // The seq is given on sending, not on queueing, so it follows the order in which messages
    // leave. A payload that gets none yields a null pointer, which the caller has to expect.
    std::optional<std::string> payload = m_node.Sequenced(message.payload);
    if (!payload)
        return nullptr;
    return mqtt::make_message(message.topic, std::move(*payload), 0, false);
}

mqtt::message_ptr CSparkplugFormat::Closing() {
    return Message(m_node.Death(), 1);
}

void CSparkplugFormat::Online(const std::string& device, const std::vector<std::string>& features) {
    m_node.Online(device, features);
}

void CSparkplugFormat::Unavailable(const std::string& device, const std::string& feature) {
    m_node.Unavailable(device, feature);
}

void CSparkplugFormat::Lost(const std::string& device) {
    m_node.Lost(device);
}

void CSparkplugFormat::Value(const std::string& device, const std::string& feature,
                             const Attributes& attributes) {
    m_node.Value(device, feature, attributes);
}

void CSparkplugFormat::Written(const std::string& device, const std::string& feature,
                               std::error_code code) {
    // Only failures are passed on to the node; a zero code, meaning success, does nothing here.
    if (code)
        m_node.Refused(device, feature + ": " + NameOf(code));
}

CSparkplugFormat::CArrival CSparkplugFormat::Arrived(const std::string& topic,
                                                     const std::string& payload,
                                                     const Route& route) {
    // Tested ahead of the commands, as a STATE message would otherwise be handed to the node as
    // one.
    if (!m_stateTopic.empty() && topic == m_stateTopic)
        return HostState(payload);
    const std::optional<sparkplug::CCommand> command = m_node.Command(topic, payload);
    if (!command) {
        m_warnings.Warn(topic, "", "ignored a message on " + topic + ": no command of this node");
        return {};
    }
    // A refusal does not stop the rest: the writes accepted from the same command are still routed
    // below.
    for (const std::string& refusal : command->refused) {
        m_warnings.Warn(topic, command->device, "write refused: " + refusal);
        m_node.Refused(command->device, refusal);
    }
    for (const auto& [feature, attributes] : command->writes) {
        CMqttRequest request;
        request.topic = topic;
        request.controller = command->device;
        request.feature = feature;
        request.write = true;
        request.attributes = attributes;
        route(command->device, std::move(request));
    }
    // The births are left to the caller, after the writes have been routed.
    return {command->rebirth, nullptr};
}

// {"online": true|false, "timestamp": ms}; the node dies while its host is away and is born
// again when it returns.
CSparkplugFormat::CArrival CSparkplugFormat::HostState(const std::string& payload) {
    bool online = false;
    try {
        const nlohmann::json state = ParseBoundedJson(payload);
        // A payload that is valid JSON but no object, such as [1], counts as offline without a
        // warning; {"online": "yes"} makes value throw, and online keeps its false.
        online = state.is_object() && state.value("online", false) == true;
    } catch (const std::exception&) {
        LogLine(ELevel::kWarn, "", "primary host STATE is no JSON object; taken as offline");
    }
    // Storing and reading the old value in one step means that only a change acts. A repeated
    // online calls for no second births, and an offline STATE right after Will sends no death,
    // since the flag was already false.
    const bool was = m_hostOnline.exchange(online);
    if (online == was)
        return {};
    m_live = false;  // until the births that follow
    LogLine(ELevel::kInfo, "", std::string("primary host ") + (online ? "online" : "offline"));
    if (online)
        return {true, nullptr};
    // MaySend already answers false by now, so the death is handed back for publishing at once
    // instead of going through the queue.
    return {false, Message(m_node.Death(), 1)};
}

}  // namespace sorvik::gateway
