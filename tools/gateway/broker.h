// The gateway's link to the MQTT broker: it sends the queue in order while connected, removes
// the messages the broker has acknowledged, a batch at a time, and starts again from the oldest
// unacknowledged one after a reconnect (a consumer may see a duplicate, never a gap). The format
// gives the will, the topics it listens on, and what opens each connection ahead of the queue.
#pragma once

#include <mqtt/async_client.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "broker_format.h"
#include "gateway_config.h"
#include "log.h"
#include "queue.h"

namespace sorvik::gateway {

using RequestHandler = std::function<void(mqtt::const_message_ptr)>;

class CBroker : private mqtt::callback, private mqtt::iaction_listener {
  public:
    CBroker(const CGatewayConfig& config, CQueue& queue, IBrokerFormat& format,
            RequestHandler onRequest);
    // Speaking the gateway's own JSON topics.
    CBroker(const CGatewayConfig& config, CQueue& queue, RequestHandler onRequest);
    ~CBroker() override;
    CBroker(const CBroker&) = delete;
    CBroker& operator=(const CBroker&) = delete;

    // Starts connecting; the broker may be away, the link keeps trying.
    void Start();
    // Something was queued.
    void Wake();
    // Publishes the format's opening again before the rest of the queue.
    void Reopen();
    // Sends what is queued (for up to bound), publishes offline and disconnects.
    void Stop(std::chrono::milliseconds bound);

    // An answer that bypasses the queue: an MQTT 5 response goes to the requester's topic now.
    void PublishNow(mqtt::message_ptr message);

    bool Connected() const { return m_connected; }
    std::uint64_t Published() const { return m_published; }
    std::uint64_t Reconnects() const { return m_reconnects; }
    int Version() const { return m_version; }

  private:
    CBroker(const CGatewayConfig& config, CQueue& queue, std::unique_ptr<IBrokerFormat> own,
            IBrokerFormat* format, RequestHandler onRequest);
    void connected(const std::string& cause) override;
    void connection_lost(const std::string& cause) override;
    void message_arrived(mqtt::const_message_ptr message) override;
    void on_success(const mqtt::token& token) override;
    void on_failure(const mqtt::token& token) override;

    void Subscribe();
    mqtt::connect_options Options() const;
    bool Connect(bool quiet);
    void Send();
    bool SendBatch();
    void Open();
    void RemoveAcked();

    const CGatewayConfig& m_config;
    CQueue& m_queue;
    std::unique_ptr<IBrokerFormat> m_ownFormat;
    IBrokerFormat& m_format;
    RequestHandler m_onRequest;
    int m_version;
    mqtt::async_client m_client;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_woken = false;
    bool m_restart = false;       // resend from the oldest after a reconnect
    bool m_opening = false;       // the format's opening is due
    std::int64_t m_sentUpTo = 0;  // the last id handed to the client
    int m_inFlight = 0;
    std::vector<std::int64_t> m_acked;  // by the broker, still in the queue
    std::atomic<bool> m_connected = false;
    std::atomic<std::uint64_t> m_published = 0;
    std::atomic<std::uint64_t> m_reconnects = 0;
    CWarningLimiter m_warnings;  // of a queue that cannot be read or a refused login, tried often
    std::thread m_sender;
};

}  // namespace sorvik::gateway
