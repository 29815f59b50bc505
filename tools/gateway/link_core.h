// What a link does, on the Plc's executor: a Session that keeps the controller connected, its
// watched features published as they change, its polled ones read on their periods, and the
// writes and reads asked for on its topics. Its calls run on a work queue of its own, one at a
// time, so a slow controller holds up nobody else, and the polls wait on the executor's timer:
// the link owns no thread. Jobs and callbacks hold the core, never the gateway: once Stop()
// has returned, nothing reaches the outbox or the sink again.
#pragma once

#include <sorvik/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "device_sink.h"
#include "gateway_config.h"
#include "log.h"
#include "mqtt_request.h"
#include "outbox.h"

namespace sorvik::gateway {

// Where an MQTT 5 requester wants its answer besides the result topic; no topic: nowhere.
struct CReplyTo {
    std::string topic;
    std::string correlation;
};

class CLinkCore : public std::enable_shared_from_this<CLinkCore> {
  public:
    CLinkCore(const Plc& plc, CControllerConfig config, std::string base, COutbox& outbox,
              IDeviceSink* sink);
    CLinkCore(const CLinkCore&) = delete;
    CLinkCore& operator=(const CLinkCore&) = delete;

    // Queues the first attempt to open the session.
    void Start();
    // Returns at once whatever the controller does: a call under way ends behind.
    void Stop();
    void Request(CMqttRequest request, CReplyTo replyTo);

    bool Connected() const { return m_connected; }
    std::uint64_t Writes() const { return m_writes; }

  private:
    struct CPending {
        CMqttRequest request;
        CReplyTo replyTo;
    };

    // A job of the queue; once stopped, the queue is gone and nothing is queued.
    void Queue(std::function<void(CLinkCore&)> job, std::chrono::milliseconds delay = {});
    void Open();
    bool TryOpen();
    std::string ResolvedTarget() const;
    void Watch(Session& session);
    std::shared_ptr<Session> SessionNow() const;
    void OnState(const SessionEvent& event);
    void Tell(const SessionEvent& event);
    void OnConnected();
    void OnChange(const Change& change);
    // Runs output unless stopped, so that it never meets a gateway that has gone.
    void Out(const std::function<void()>& output);
    void Publish(const std::string& feature, const Attributes& attributes, ESource source);
    std::vector<std::string> Features() const;
    void PublishStatus(const char* state, std::error_code code);
    void Serve(const CPending& request);
    void Write(const CPending& request);
    void Read(const std::string& feature, const Attributes& filter);
    // One poll of feature, and the next after its period, while round is the connection's.
    void Poll(const std::string& feature, unsigned round);
    void Answer(const CPending& pending, std::error_code code);
    void Report(const std::string& feature, std::error_code code);

    const Plc m_plc;
    const CControllerConfig m_config;
    const std::string m_base;
    const std::string m_gateway;
    COutbox& m_outbox;
    IDeviceSink* const m_sink;

    mutable std::mutex m_mutex;
    bool m_stopping = false;
    std::unique_ptr<WorkQueue> m_queue;
    std::shared_ptr<Session> m_session;  // a job holds it while it calls
    std::vector<Subscription> m_watches;
    std::set<std::string> m_initialDue;  // watched features whose next value is a first one
    unsigned m_round = 0;                // of the polls: one a connection
    std::chrono::milliseconds m_wait;    // before the next attempt to open the session

    std::mutex m_outMutex;  // taken before the outbox's and the sink's locks
    bool m_closed = false;
    std::atomic<bool> m_connected = false;
    std::atomic<std::uint64_t> m_writes = 0;
    CWarningLimiter m_warnings;  // of refused requests, by topic
};

}  // namespace sorvik::gateway
