#include "gateway.h"

#include "json_format.h"
#include "log.h"
#include "mqtt_request.h"

namespace sorvik::gateway {
namespace {

// The executor's default size: a controller that hangs holds one worker while a call of its
// link waits on it.
Plc OpenPlc(const CGatewayConfig& config) {
    return Plc::Open({.module = config.module});
}

nlohmann::json StoppedStatus(const std::string& gateway) {
    nlohmann::json payload = CodeFields({});
    payload["state"] = "stopped";
    payload["gateway"] = gateway;
    payload["since"] = Rfc3339Now();
    return payload;
}

std::unique_ptr<IBrokerFormat> MakeFormat(const CGatewayConfig& config,
                                          CSparkplugFormat::Enqueue enqueue) {
    if (config.format == EFormat::kSparkplug)
        return std::make_unique<CSparkplugFormat>(config, std::move(enqueue));
    return std::make_unique<CJsonFormat>(config);
}

}  // namespace

CGateway::CGateway(const CGatewayConfig& config)
    : m_config(config),
      m_base(config.prefix + "/" + config.gateway),
      m_plc(OpenPlc(config)),
      m_queue(config.queueFile, config.queueBytes),
      // The node hands its messages over only once links report, when the outbox exists.
      m_format(MakeFormat(config,
                          [this](const std::string& topic, std::string payload) {
                              m_outbox.Made(topic, std::move(payload));
                          })),
      m_sparkplug(dynamic_cast<CSparkplugFormat*>(m_format.get())),
      m_broker(config, m_queue, *m_format,
               [this](mqtt::const_message_ptr m) { OnRequest(std::move(m)); }),
      m_outbox(m_queue, m_broker) {
    for (const CControllerConfig& c : config.Mine()) {
        LogLine(ELevel::kInfo, c.name, "watching " + c.target);
        m_links.emplace(c.name, std::make_unique<CLink>(m_plc, c, m_base + "/" + c.name, m_outbox,
                                                        m_sparkplug));
    }
    // Before the broker starts: once it runs, its callbacks reach this object, which a later
    // failure would leave half made.
    if (config.metricsPort != 0)
        m_metricsServer = std::make_unique<CMetricsServer>(config.metricsPort,
                                                           [this] { return PrometheusText(); });
    m_broker.Start();
}

CGateway::~CGateway() = default;

// {base}/{controller}/{feature}/set or /get; anything else under our subscriptions is ignored.
// Only copies leave Paho's thread: the message's shared pointer counts inside Paho, where
// ThreadSanitizer cannot see, and a link needs no more than its topic, body and reply address.
void CGateway::OnRequest(mqtt::const_message_ptr message) {
    if (m_sparkplug)
        return OnCommand(*message);
    std::optional<CMqttRequest> request =
        ParseRequest(m_base, message->get_topic(), message->get_payload());
    if (!request)
        return;
    CReplyTo replyTo;
    const mqtt::properties& props = message->get_properties();
    if (props.contains(mqtt::property::RESPONSE_TOPIC))
        replyTo.topic = mqtt::get<std::string>(props, mqtt::property::RESPONSE_TOPIC);
    if (props.contains(mqtt::property::CORRELATION_DATA))
        replyTo.correlation = mqtt::get<mqtt::binary>(props, mqtt::property::CORRELATION_DATA);
    const std::string controller = request->controller;  // the request is moved from
    Route(controller, std::move(*request), std::move(replyTo));
}

void CGateway::Route(const std::string& controller, CMqttRequest request, CReplyTo replyTo) {
    const std::lock_guard lock(m_linksMutex);
    const auto link = m_links.find(controller);
    if (link != m_links.end())
        link->second->Request(std::move(request), std::move(replyTo));
}

// NCMD, DCMD and the primary host's STATE.
void CGateway::OnCommand(const mqtt::message& message) {
    const CSparkplugFormat::CArrival arrival =
        m_sparkplug->Arrived(message.get_topic(), message.get_payload(),
                             [this](const std::string& device, CMqttRequest request) {
                                 Route(device, std::move(request), {});
                             });
    if (arrival.now)
        m_broker.PublishNow(arrival.now);
    if (arrival.reopen)
        m_broker.Reopen();
}

std::vector<std::pair<std::string, std::uint64_t>> CGateway::Counters() const {
    const std::lock_guard lock(m_linksMutex);
    std::uint64_t connected = 0;
    std::uint64_t writes = 0;
    for (const auto& [name, link] : m_links) {
        connected += link->Connected() ? 1 : 0;
        writes += link->Writes();
    }
    return {{"controllers", m_links.size()},
            {"connected", connected},
            {"published", m_broker.Published()},
            {"queued", m_queue.Queued()},
            {"dropped", m_queue.Dropped()},
            {"reconnects", m_broker.Reconnects()},
            {"writes", writes}};
}

// A Sparkplug host reads only the node's own topics; the counters stay on the Prometheus page.
void CGateway::PublishMetrics() {
    if (m_sparkplug)
        return;
    Guarded("publishing the metrics", [this] {
        nlohmann::json payload = nlohmann::json::object();
        for (const auto& [name, value] : Counters())
            payload[name] = value;
        m_outbox.Event(m_base + "/metrics" + m_config.suffix, payload);
    });
}

std::string CGateway::PrometheusText() const {
    std::string text;
    for (const auto& [name, value] : Counters()) {
        const bool gauge = name == "controllers" || name == "connected" || name == "queued";
        const std::string metric = "sorvik_gateway_" + name + (gauge ? "" : "_total");
        text += "# TYPE " + metric + (gauge ? " gauge\n" : " counter\n") + metric + " " +
                std::to_string(value) + "\n";
    }
    return text;
}

void CGateway::Stop(std::chrono::milliseconds bound) {
    m_metricsServer.reset();
    std::map<std::string, std::unique_ptr<CLink>> links;
    {
        // A request that arrives meanwhile finds no link and is dropped.
        const std::lock_guard lock(m_linksMutex);
        links.swap(m_links);
    }
    std::vector<std::string> names;
    for (const auto& [name, link] : links)
        names.push_back(name);
    links.clear();
    // After the links' last words. A crash leaves the statuses as they were: only the gateway's
    // will speaks then. A Sparkplug host learns it all from the node's death.
    for (const std::string& name : names) {
        if (!m_sparkplug)
            m_outbox.Retained(m_base + "/" + name + "/status", StoppedStatus(m_config.gateway));
    }
    m_outbox.Flush();
    m_broker.Stop(bound);
}

}  // namespace sorvik::gateway
