#include "broker.h"

#include <algorithm>

#include "json_format.h"
#include "log.h"

namespace sorvik::gateway {
namespace {

constexpr int kWindow = 64;  // messages handed to the client before the first acknowledgement
// Acknowledged messages are removed half a window at a time, in one transaction. The window is
// refilled at every acknowledgement all the same: Paho hands a publish that found its own window
// full to the broker only with its next command, or a second later.
constexpr std::size_t kHalfWindow = kWindow / 2;
// Our own reconnect waits: the client library's own counts whole seconds and looks only every few,
// so a restarted broker would wait that long for the gateway.
constexpr std::chrono::milliseconds kRetryFirst{100};
constexpr std::chrono::milliseconds kRetryMost{10000};
constexpr std::chrono::milliseconds kIdle{200};  // the longest the sender sleeps unwoken

int PahoVersion(int version) {
    return version == 5 ? MQTTVERSION_5 : MQTTVERSION_3_1_1;
}

// A broker that refuses the login answers with a bare code: CONNACK 4 or 5 (3.1.1), or the
// reason codes 134 and 135 (MQTT 5).
bool IsRefusedLogin(const mqtt::exception& e) {
    const int code = e.get_return_code();
    return code == 4 || code == 5 || code == 134 || code == 135;
}

}  // namespace

CBroker::CBroker(const CGatewayConfig& config, CQueue& queue, RequestHandler onRequest)
    : CBroker(config, queue, std::make_unique<CJsonFormat>(config), nullptr, std::move(onRequest)) {
}

CBroker::CBroker(const CGatewayConfig& config, CQueue& queue, IBrokerFormat& format,
                 RequestHandler onRequest)
    : CBroker(config, queue, nullptr, &format, std::move(onRequest)) {}

CBroker::CBroker(const CGatewayConfig& config, CQueue& queue, std::unique_ptr<IBrokerFormat> own,
                 IBrokerFormat* format, RequestHandler onRequest)
    : m_config(config),
      m_queue(queue),
      m_ownFormat(std::move(own)),
      m_format(format ? *format : *m_ownFormat),
      m_onRequest(std::move(onRequest)),
      m_version(config.broker.mqttVersion),
      m_client(config.broker.uris.front(), config.broker.clientId,
               mqtt::create_options(PahoVersion(config.broker.mqttVersion))) {
    m_client.set_callback(*this);
}

CBroker::~CBroker() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_sender.joinable())
        m_sender.join();
}

mqtt::connect_options CBroker::Options() const {
    const CBrokerConfig& b = m_config.broker;
    auto builder = mqtt::connect_options_builder()
                       .mqtt_version(PahoVersion(b.mqttVersion))
                       .keep_alive_interval(b.keepAlive)
                       .connect_timeout(std::chrono::seconds(5))
                       .max_inflight(kWindow)
                       .will(m_format.Will());
    if (b.uris.size() > 1)
        builder.servers(std::make_shared<mqtt::string_collection>(b.uris));
    if (b.mqttVersion == 5)
        builder.clean_start(true);
    else
        builder.clean_session(true);
    if (!b.username.empty())
        builder.user_name(b.username).password(b.password);
    if (b.tls) {
        auto ssl = mqtt::ssl_options_builder()
                       .enable_server_cert_auth(b.tls->verifyPeer)
                       .verify(b.tls->verifyPeer)
                       .error_handler([](const std::string& why) {
                           Guarded("reporting a TLS error",
                                   [&] { LogLine(ELevel::kWarn, "", "broker TLS: " + why); });
                       });
        if (!b.tls->caFile.empty())
            ssl.trust_store(b.tls->caFile);
        if (!b.tls->certFile.empty())
            ssl.key_store(b.tls->certFile).private_key(b.tls->keyFile);
        builder.ssl(ssl.finalize());
    }
    return builder.finalize();
}

void CBroker::Start() {
    m_sender = std::thread([this] { Guarded("sending to the broker", [this] { Send(); }); });
}

// Waits in short steps, so that a stop is not held up by a broker that does not answer.
bool CBroker::Connect(bool quiet) {
    try {
        const mqtt::token_ptr token = m_client.connect(Options());
        while (!token->wait_for(kRetryFirst)) {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                return false;
        }
        return true;
    } catch (const mqtt::exception& e) {
        // Said at every retry, now and then: nothing else tells why nothing is published.
        if (IsRefusedLogin(e))
            m_warnings.Warn("broker login", "",
                            std::string("broker connect: not authorised: check username and "
                                        "password (") +
                                e.what() + ")");
        else if (!quiet)
            LogLine(ELevel::kWarn, "", std::string("broker connect: ") + e.what());
        return false;
    }
}

void CBroker::Wake() {
    {
        const std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

// Paho's callbacks come from its C library's threads: nothing may escape them.
void CBroker::connected(const std::string&) {
    Guarded("taking the broker's connection", [this] { Subscribe(); });
}

void CBroker::Reopen() {
    {
        const std::lock_guard lock(m_mutex);
        m_opening = true;
        m_woken = true;
    }
    m_wake.notify_all();
}

void CBroker::Subscribe() {
    LogLine(ELevel::kInfo, "", "broker connected");
    try {
        for (const std::string& topic : m_format.Subscriptions())
            m_client.subscribe(topic, 1);
    } catch (const mqtt::exception& e) {
        LogLine(ELevel::kWarn, "", std::string("broker subscribe: ") + e.what());
    }
    {
        const std::lock_guard lock(m_mutex);
        m_restart = true;
        m_woken = true;
        m_connected = true;
    }
    m_wake.notify_all();
}

void CBroker::connection_lost(const std::string& cause) {
    m_connected = false;
    m_format.Lost();
    ++m_reconnects;
    Guarded("taking the broker's loss", [&] {
        LogLine(ELevel::kWarn, "", "broker lost" + (cause.empty() ? "" : ": " + cause));
    });
}

void CBroker::message_arrived(mqtt::const_message_ptr message) {
    Guarded("taking a request", [&] { m_onRequest(std::move(message)); });
}

void CBroker::on_success(const mqtt::token& token) {
    const auto id = reinterpret_cast<std::intptr_t>(token.get_user_context());
    ++m_published;
    Guarded("counting a sent message", [&] {
        {
            const std::lock_guard lock(m_mutex);
            m_acked.push_back(id);
            m_inFlight = std::max(0, m_inFlight - 1);
            m_woken = true;
        }
        m_wake.notify_all();
    });
}

// An acknowledged message left in the queue (this failed, or the process was killed first) is
// sent again after the next start or reconnect: a duplicate, never a loss.
void CBroker::RemoveAcked() {
    std::vector<std::int64_t> acked;
    {
        const std::lock_guard lock(m_mutex);
        acked.swap(m_acked);
    }
    try {
        m_queue.Remove(acked);
    } catch (const std::exception& e) {
        m_warnings.Warn("queue", "", std::string("cannot remove sent messages: ") + e.what());
    }
}

void CBroker::on_failure(const mqtt::token&) {
    // The message stays queued; the reconnect sends it again from the oldest.
    Guarded("counting an unsent message", [this] {
        const std::lock_guard lock(m_mutex);
        m_inFlight = std::max(0, m_inFlight - 1);
    });
}

void CBroker::Send() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    auto retry = kRetryFirst;
    auto attempt = Clock::now();
    while (!m_stopping) {
        if (m_connected) {
            retry = kRetryFirst;
        } else if (Clock::now() >= attempt) {
            lock.unlock();
            const bool quiet = retry > kRetryFirst;  // one line for a run of failures
            // Not under m_mutex: Paho calls connected() with its own lock held, and connected()
            // takes m_mutex, so asking Paho anything while holding it can deadlock.
            const bool connected = m_client.is_connected() || Connect(quiet);
            lock.lock();
            if (!connected)
                retry = std::min(retry * 2, kRetryMost);
            attempt = Clock::now() + retry;
        }
        m_wake.wait_until(
            lock, m_connected ? Clock::now() + kIdle : std::min(attempt, Clock::now() + kIdle),
            [this] { return m_woken || m_stopping; });
        m_woken = false;
        // Before a restart from the oldest too, which would send the acknowledged ones again.
        if (m_acked.size() >= kHalfWindow || m_inFlight == 0 || m_restart || m_stopping) {
            lock.unlock();
            RemoveAcked();
            lock.lock();
        }
        while (!m_stopping && m_connected && m_inFlight < kWindow) {
            if (m_restart) {
                m_restart = false;
                m_sentUpTo = 0;
                m_inFlight = 0;
                m_opening = true;
            }
            if (!m_format.MaySend())
                break;
            lock.unlock();
            Open();
            bool sent = false;
            // A queue that cannot be read now is tried again on the next wake.
            try {
                sent = SendBatch();
            } catch (const std::exception& e) {
                m_warnings.Warn("queue", "", std::string("cannot read the queue: ") + e.what());
            }
            lock.lock();
            if (!sent)
                break;
        }
    }
}

// On the sender's thread, so that nothing queued goes out ahead of it.
void CBroker::Open() {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_opening)
            return;
        m_opening = false;
    }
    try {
        for (mqtt::message_ptr& message : m_format.Opening())
            m_client.publish(std::move(message));
    } catch (const mqtt::exception& e) {
        LogLine(ELevel::kWarn, "", std::string("broker opening: ") + e.what());
    }
}

// False when nothing new was there, or the client refused (it is reconnecting).
bool CBroker::SendBatch() {
    int room = 0;
    std::int64_t after = 0;
    {
        const std::lock_guard lock(m_mutex);
        room = kWindow - m_inFlight;
        after = m_sentUpTo;
    }
    const std::vector<CMessage> batch = m_queue.After(after, room);
    for (const CMessage& m : batch) {
        mqtt::message_ptr message = m_format.Outgoing(m);
        if (!message) {
            const std::lock_guard lock(m_mutex);
            m_sentUpTo = m.id;
            m_acked.push_back(m.id);
            continue;
        }
        // Counted before it goes: its acknowledgement may come back on Paho's thread before
        // publish() returns, and one counted after it would stay in flight for good.
        {
            const std::lock_guard lock(m_mutex);
            ++m_inFlight;
        }
        try {
            m_client.publish(message, reinterpret_cast<void*>(static_cast<std::intptr_t>(m.id)),
                             *this);
        } catch (const mqtt::exception&) {
            const std::lock_guard lock(m_mutex);
            --m_inFlight;
            return false;
        }
        const std::lock_guard lock(m_mutex);
        m_sentUpTo = m.id;
    }
    return !batch.empty();
}

void CBroker::PublishNow(mqtt::message_ptr message) {
    try {
        m_client.publish(std::move(message));
    } catch (const mqtt::exception& e) {
        LogLine(ELevel::kWarn, "", std::string("broker response: ") + e.what());
    }
}

void CBroker::Stop(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    Guarded("sending the queue before stopping", [&] {
        while (m_connected && m_queue.Queued() > 0 && std::chrono::steady_clock::now() < deadline) {
            Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_sender.joinable())
        m_sender.join();
    try {
        if (m_connected)
            m_client.publish(m_format.Closing())->wait_for(bound);
        m_client.disconnect()->wait_for(bound);
    } catch (const mqtt::exception& e) {
        LogLine(ELevel::kWarn, "", std::string("broker disconnect: ") + e.what());
    }
    RemoveAcked();
}

}  // namespace sorvik::gateway
