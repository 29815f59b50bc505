// The whole daemon: the queue, the broker link and one Link per controller of this shard.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "broker.h"
#include "broker_format.h"
#include "gateway_config.h"
#include "link.h"
#include "metrics_server.h"
#include "outbox.h"
#include "queue.h"
#include "sparkplug_format.h"

namespace sorvik::gateway {

class CGateway {
  public:
    explicit CGateway(const CGatewayConfig& config);
    ~CGateway();
    CGateway(const CGateway&) = delete;
    CGateway& operator=(const CGateway&) = delete;

    void PublishMetrics();
    // Flushes the queue for up to bound, says offline and disconnects.
    void Stop(std::chrono::milliseconds bound);

  private:
    void OnRequest(mqtt::const_message_ptr message);
    void OnCommand(const mqtt::message& message);
    void Route(const std::string& controller, CMqttRequest request, CReplyTo replyTo);
    // The counters by name, in one order for both forms.
    std::vector<std::pair<std::string, std::uint64_t>> Counters() const;
    std::string PrometheusText() const;

    const CGatewayConfig& m_config;
    std::string m_base;
    Plc m_plc;
    CQueue m_queue;
    std::unique_ptr<IBrokerFormat> m_format;
    CSparkplugFormat* m_sparkplug = nullptr;  // m_format, when it is Sparkplug B
    CBroker m_broker;
    COutbox m_outbox;
    mutable std::mutex m_linksMutex;  // the broker's thread looks links up; Stop removes them
    std::map<std::string, std::unique_ptr<CLink>> m_links;
    std::unique_ptr<CMetricsServer> m_metricsServer;
};

}  // namespace sorvik::gateway
