// One controller of the gateway: a Session that keeps it connected, its watched features
// published as they change, its polled ones read on their periods, and the writes and reads
// asked for on its topics. Requests run on the link's own thread, one at a time, so a slow
// controller holds up nobody else.
#pragma once

#include <sorvik/client.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "config.h"
#include "device_sink.h"
#include "log.h"
#include "outbox.h"
#include "request.h"

namespace sorvik::gateway {

// Where an MQTT 5 requester wants its answer besides the result topic; no topic: nowhere.
struct CReplyTo {
    std::string topic;
    std::string correlation;
};

class CLink {
  public:
    // base is "{prefix}/{gateway}/{controller}". With a sink, the controller's state and values
    // go there instead of onto its topics.
    CLink(const Plc& plc, CControllerConfig config, std::string base, COutbox& outbox,
          IDeviceSink* sink = nullptr);
    ~CLink();
    CLink(const CLink&) = delete;
    CLink& operator=(const CLink&) = delete;

    // What a message on {base}/{feature}/set or /get asks.
    void Request(CRequest request, CReplyTo replyTo);

    bool Connected() const { return m_connected; }
    std::uint64_t Writes() const { return m_writes; }

  private:
    struct CPending {
        CRequest request;
        CReplyTo replyTo;
    };
    using Clock = std::chrono::steady_clock;

    void Run();
    bool Open();
    std::string ResolvedTarget() const;
    void Watch();
    void OnState(const SessionEvent& event);
    void Tell(const SessionEvent& event);
    void OnChange(const Change& change);
    void Publish(const std::string& feature, const Attributes& attributes, ESource source);
    std::vector<std::string> Features() const;
    void PublishStatus(const char* state, std::error_code code);
    void Serve(const CPending& request);
    void Write(const CPending& request);
    void Read(const std::string& feature, const Attributes& filter);
    void ServeNext(std::unique_lock<std::mutex>& lock);
    void PollDue();
    // The time of the earliest poll due, or an hour from now; m_mutex held.
    Clock::time_point NextPollLocked() const;
    void Answer(const CPending& pending, std::error_code code);
    void Report(const std::string& feature, std::error_code code);

    Plc m_plc;
    CControllerConfig m_config;
    std::string m_base;
    std::string m_gateway;
    COutbox& m_outbox;
    IDeviceSink* m_sink;

    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_stopping = false;
    std::deque<CPending> m_pending;
    std::set<std::string> m_initialDue;  // watched features whose next value is a first one
    std::map<std::string, Clock::time_point> m_nextPoll;
    std::atomic<bool> m_connected = false;
    std::atomic<std::uint64_t> m_writes = 0;
    CWarningLimiter m_warnings;  // of refused requests, by topic

    std::unique_ptr<Session> m_session;
    std::vector<Subscription> m_watches;
    std::thread m_thread;
};

}  // namespace sorvik::gateway
