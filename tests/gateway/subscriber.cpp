/*
 * Keeps one MQTT 5 session for a test and hands what arrives to the test code waiting for it.
 * Paho's thread appends each message to m_received, the test's thread scans that list and sleeps
 * on m_arrived, and m_reconnecter polls the connection and renews it. m_mutex guards the list,
 * m_closeMutex the closing flag. Messages are only appended, so an index into the list stays
 * valid.
 */
#include "subscriber.h"

namespace sorvik::test {

CSubscriber::CSubscriber(const CMosquittoProcess& broker, EBrokerMode mode, std::string filter,
                         std::string clientId)
    : m_filter(std::move(filter)),
      m_client(broker.Uri(), clientId, mqtt::create_options(MQTTVERSION_5)) {
    // Set before the first connect, whose connected call makes the subscription.
    m_client.set_callback(*this);
    auto options = mqtt::connect_options_builder().mqtt_version(MQTTVERSION_5).clean_start(false);
    if (mode != EBrokerMode::kPlain)
        options.user_name(kBrokerUser).password(kBrokerPassword);
    if (mode == EBrokerMode::kTls)
        options.ssl(mqtt::ssl_options_builder().trust_store(broker.CaFile()).finalize());
    m_options = options.finalize();
    m_options.set_properties(mqtt::properties{{mqtt::property::SESSION_EXPIRY_INTERVAL, 3600}});
    m_client.connect(m_options)->wait_for(std::chrono::seconds(10));
    m_reconnecter = std::thread([this] { KeepConnected(); });
}

CSubscriber::~CSubscriber() {
    {
        // Set under the lock, so the flag cannot change between KeepConnected's check and its
        // sleep, which would lose the wake.
        const std::lock_guard lock(m_closeMutex);
        m_closing = true;
    }
    m_closed.notify_all();
    // Joined before the disconnect, or KeepConnected would take that for an outage and connect
    // again.
    m_reconnecter.join();
    try {
        m_client.disconnect()->wait_for(std::chrono::seconds(5));
    } catch (const mqtt::exception&) {
        // The broker went away first.
    }
}

// Not under m_mutex: Paho calls message_arrived with its own lock held.
void CSubscriber::KeepConnected() {
    std::unique_lock lock(m_closeMutex);
    while (!m_closed.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_closing; })) {
        if (m_client.is_connected())
            continue;
        // Lets the destructor set m_closing during a connect; the wait's predicate then sees it
        // before sleeping again.
        lock.unlock();
        // A connect of our own: Paho's reconnect waits for its next round, a second away.
        try {
            m_client.connect(m_options)->wait_for(std::chrono::seconds(1));
        } catch (const mqtt::exception&) {
            // Still away, or a connect under way: the next round tries again.
        }
        lock.lock();
    }
}

// Runs on each connect, first or later. The token is not waited for, as that would block Paho's
// callback thread.
void CSubscriber::connected(const std::string&) {
    m_client.subscribe(m_filter, 1);
}

void CSubscriber::message_arrived(mqtt::const_message_ptr message) {
    CReceived r{message->get_topic(), message->get_payload_str(), {}};
    if (message->get_properties().contains(mqtt::property::CORRELATION_DATA)) {
        r.correlation =
            mqtt::get<mqtt::binary>(message->get_properties(), mqtt::property::CORRELATION_DATA);
    }
    {
        const std::lock_guard lock(m_mutex);
        m_received.push_back(std::move(r));
    }
    m_arrived.notify_all();
}

void CSubscriber::Publish(const std::string& topic, const std::string& payload,
                          const mqtt::properties& props) {
    auto message = mqtt::make_message(topic, payload, 1, false);
    message->set_properties(props);
    m_client.publish(message)->wait_for(std::chrono::seconds(5));
}

std::optional<CReceived> CSubscriber::WaitFor(const std::function<bool(const CReceived&)>& test,
                                              std::chrono::milliseconds bound, size_t from) {
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // seen outlives each wake, so a message is tested once. With from = 2 and two messages held,
    // the third is the first tested. The test runs under m_mutex and must not call All or WaitFor.
    for (size_t seen = from;;) {
        for (; seen < m_received.size(); ++seen) {
            if (test(m_received[seen]))
                return m_received[seen];
        }
        // A message may arrive just as the deadline passes: if the list has grown beyond seen, it
        // is scanned once more.
        if (m_arrived.wait_until(lock, deadline) == std::cv_status::timeout &&
            seen == m_received.size())
            return std::nullopt;
    }
}

std::optional<CReceived> CSubscriber::WaitForField(const std::string& topic,
                                                   const std::string& field,
                                                   const nlohmann::json& value,
                                                   std::chrono::milliseconds bound) {
    return WaitFor(
        [&](const CReceived& r) {
            if (r.topic != topic)
                return false;
            // A payload that is no JSON parses to a discarded value, which is no object and so no
            // match.
            const nlohmann::json j = r.Json();
            return j.is_object() && j.contains(field) && j[field] == value;
        },
        bound);
}

std::vector<CReceived> CSubscriber::All() const {
    const std::lock_guard lock(m_mutex);
    return m_received;
}

}  // namespace sorvik::test
