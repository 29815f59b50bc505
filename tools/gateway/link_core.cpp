#include "link_core.h"

#include <sorvik/hint.h>

#include "log.h"

namespace sorvik::gateway {
namespace {

using namespace std::chrono_literals;

// The Session's own waits; they also pace the Browse that finds a controller on another host.
const Backoff kBackoff{500ms, 2.0, 1s, 0.2, 0};

std::error_code CodeOf(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e))
        return error->code();
    return make_error_code(EFP_PARAM_INVALID);
}

// No level of base holds a '/', so the gateway's id is the one before the controller's.
std::string GatewayOf(const std::string& base) {
    const std::string parent = base.substr(0, base.rfind('/'));
    return parent.substr(parent.rfind('/') + 1);
}

}  // namespace

CLinkCore::CLinkCore(const Plc& plc, CControllerConfig config, std::string base, COutbox& outbox,
                     IDeviceSink* sink)
    : m_plc(plc),
      m_config(std::move(config)),
      m_base(std::move(base)),
      m_gateway(GatewayOf(m_base)),
      m_outbox(outbox),
      m_sink(sink),
      m_queue(std::make_unique<WorkQueue>(m_plc)),
      m_wait(kBackoff.first) {}

void CLinkCore::Start() {
    Queue([](CLinkCore& link) { link.Open(); });
}

// The gate closes first, so that an output under way ends before the gateway may go; what
// holds the session (a call under way) ends it when it is done.
void CLinkCore::Stop() {
    {
        const std::lock_guard lock(m_outMutex);
        m_closed = true;
    }
    std::unique_ptr<WorkQueue> queue;
    std::shared_ptr<Session> session;
    std::vector<Subscription> watches;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        queue = std::move(m_queue);
        session = std::move(m_session);
        watches.swap(m_watches);
    }
    watches.clear();
    session.reset();
}

// A job holds the core while it is queued and runs; a delayed one only from when it is queued.
void CLinkCore::Queue(std::function<void(CLinkCore&)> job, std::chrono::milliseconds delay) {
    const std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    if (delay.count() == 0) {
        m_queue->Post([self = shared_from_this(), job = std::move(job)] { job(*self); });
        return;
    }
    m_queue->PostAfter(delay, [weak = weak_from_this(), job = std::move(job)] {
        if (const std::shared_ptr<CLinkCore> self = weak.lock())
            job(*self);
    });
}

void CLinkCore::Request(CMqttRequest request, CReplyTo replyTo) {
    Queue([pending = CPending{std::move(request), std::move(replyTo)}](CLinkCore& link) {
        Guarded("serving " + pending.request.topic, [&] { link.Serve(pending); });
    });
}

void CLinkCore::Out(const std::function<void()>& output) {
    const std::lock_guard lock(m_outMutex);
    if (!m_closed)
        output();
}

std::shared_ptr<Session> CLinkCore::SessionNow() const {
    const std::lock_guard lock(m_mutex);
    return m_session;
}

// A controller on another host is found by a Browse of that host, whose path carries its type.
std::string CLinkCore::ResolvedTarget() const {
    if (m_config.host.empty())
        return m_config.target;
    for (const ControllerInfo& c : m_plc.Browse({m_config.host})) {
        if (c.name == m_config.target)
            return c.path;
    }
    throw Error(make_error_code(EFP_CONNECTION_FAILURE),
                "no controller " + m_config.target + " on " + m_config.host);
}

// Until the session is made (a Browse of another host may fail), requests are answered as the
// controller's absence, and another attempt follows after a growing wait.
void CLinkCore::Open() {
    bool opened = false;
    Guarded("connecting " + m_config.name, [&] { opened = TryOpen(); });
    if (opened)
        return;
    std::chrono::milliseconds wait;
    {
        const std::lock_guard lock(m_mutex);
        wait = m_wait;
        m_wait = std::min(m_wait * 2, std::chrono::milliseconds(kBackoff.most));
    }
    Queue([](CLinkCore& link) { link.Open(); }, wait);
}

bool CLinkCore::TryOpen() {
    std::shared_ptr<Session> session;
    try {
        // The session connects when the controller answers, the first time too.
        session = std::make_shared<Session>(
            m_plc, ResolvedTarget(),
            [weak = weak_from_this()](const SessionEvent& e) {
                if (const std::shared_ptr<CLinkCore> self = weak.lock())
                    self->OnState(e);
            },
            kBackoff, SessionStart::kWhenReachable);
    } catch (const Error& e) {
        LogLine(ELevel::kWarn, m_config.name, std::string("connect failed: ") + e.Operation(),
                e.Name());
        PublishStatus("reconnecting", e.code());
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return true;
        m_session = session;
    }
    Watch(*session);
    return true;
}

void CLinkCore::Watch(Session& session) {
    for (const std::string& feature : m_config.watch) {
        {
            const std::lock_guard lock(m_mutex);
            m_initialDue.insert(feature);
        }
        try {
            Subscription watch = session.Watch(feature, [weak = weak_from_this()](const Change& c) {
                if (const std::shared_ptr<CLinkCore> self = weak.lock())
                    self->OnChange(c);
            });
            const std::lock_guard lock(m_mutex);
            if (!m_stopping)
                m_watches.push_back(std::move(watch));
        } catch (const Error& e) {
            LogLine(ELevel::kError, m_config.name, "cannot watch " + feature, e.Name());
            if (m_sink)
                Out([&] { m_sink->Unavailable(m_config.name, feature); });
        }
    }
}

// The client library's callback threads let nothing escape: a failure here is logged.
void CLinkCore::OnState(const SessionEvent& event) {
    Guarded("telling " + m_config.name + "'s state", [&] { Tell(event); });
}

void CLinkCore::Tell(const SessionEvent& event) {
    switch (event.state) {
        case SessionState::kConnected:
        case SessionState::kRestored:
            OnConnected();
            break;
        case SessionState::kLost:
        case SessionState::kGaveUp:
            m_connected = false;
            if (m_sink)
                Out([&] { m_sink->Lost(m_config.name); });
            LogLine(ELevel::kWarn, m_config.name, "lost", NameOf(event.code));
            PublishStatus("lost", event.code);
            break;
        case SessionState::kReconnecting:
            LogLine(ELevel::kInfo, m_config.name,
                    "reconnecting, attempt " + std::to_string(event.attempt));
            PublishStatus("reconnecting", event.code);
            break;
    }
}

// Each connection starts a round of polls at once; the round before ends at its next poll.
void CLinkCore::OnConnected() {
    m_connected = true;
    // Before the polls are due, so that their first values count for the birth.
    if (m_sink)
        Out([&] { m_sink->Online(m_config.name, Features()); });
    unsigned round = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_initialDue.insert(m_config.watch.begin(), m_config.watch.end());
        round = ++m_round;
    }
    // Clang before 16 cannot capture a structured binding, hence the init-capture.
    for (const auto& [feature, every] : m_config.poll)
        Queue([feature = feature, round](CLinkCore& link) { link.Poll(feature, round); });
    LogLine(ELevel::kInfo, m_config.name, "connected");
    PublishStatus("connected", {});
}

void CLinkCore::OnChange(const Change& change) {
    Guarded("publishing a change of " + m_config.name, [&] {
        bool initial = false;
        {
            const std::lock_guard lock(m_mutex);
            initial = m_initialDue.erase(change.feature) > 0;
        }
        Publish(change.feature, change.attributes, initial ? ESource::kInitial : ESource::kChange);
    });
}

void CLinkCore::Publish(const std::string& feature, const Attributes& attributes, ESource source) {
    Out([&] {
        if (m_sink)
            m_sink->Value(m_config.name, feature, attributes);
        else
            m_outbox.Value(m_base + "/" + feature, attributes, source);
    });
}

std::vector<std::string> CLinkCore::Features() const {
    std::vector<std::string> out = m_config.watch;
    for (const auto& [feature, every] : m_config.poll)
        out.push_back(feature);
    return out;
}

// Several gateways may publish under one prefix: the status says whose it is.
void CLinkCore::PublishStatus(const char* state, std::error_code code) {
    if (m_sink)
        return;
    nlohmann::json payload = CodeFields(code);
    payload["state"] = state;
    payload["gateway"] = m_gateway;
    payload["since"] = Rfc3339Now();
    Out([&] { m_outbox.Retained(m_base + "/status", payload); });
}

// A read answers whatever its body: one that is no filter reads the whole value.
void CLinkCore::Serve(const CPending& pending) {
    const CMqttRequest& request = pending.request;
    const std::string& topic = request.topic;
    if (request.write) {
        Write(pending);
        return;
    }
    if (!request.refusal.empty())
        m_warnings.Warn(topic, m_config.name,
                        "get " + request.feature + ": body ignored, " + request.refusal);
    try {
        Read(request.feature, request.attributes);
    } catch (const std::exception& e) {
        m_warnings.Warn(topic, m_config.name, "get " + request.feature + " failed: " + e.what(),
                        NameOf(CodeOf(e)));
    }
}

void CLinkCore::Read(const std::string& feature, const Attributes& filter) {
    const std::shared_ptr<Session> session = SessionNow();
    if (!session)
        throw Error(make_error_code(EFP_CONNECTION_FAILURE), "Get " + feature);
    Publish(feature, session->Get(feature, filter), ESource::kPoll);
}

void CLinkCore::Write(const CPending& pending) {
    const CMqttRequest& request = pending.request;
    ++m_writes;
    std::error_code code;
    try {
        if (!request.refusal.empty())
            throw std::invalid_argument(request.refusal);
        const std::shared_ptr<Session> session = SessionNow();
        if (!session)
            throw Error(make_error_code(EFP_CONNECTION_FAILURE), "Set " + request.feature);
        session->Set(request.feature, request.attributes);
    } catch (const std::exception& e) {
        code = CodeOf(e);
        m_warnings.Warn(request.topic, m_config.name,
                        "set " + request.feature + " refused: " + e.what(), NameOf(code));
    }
    Answer(pending, code);
}

// On the result topic for everyone, and to an MQTT 5 requester's own response topic.
void CLinkCore::Answer(const CPending& pending, std::error_code code) {
    if (m_sink)
        return Report(pending.request.feature, code);
    nlohmann::json result = CodeFields(code);
    result["id"] = pending.request.id;
    result["ok"] = !code;
    // A body that did not parse is refused before the catalogue sees the write.
    const std::string hint = pending.request.refusal.empty()
                                 ? FeatureHint(pending.request.feature, FeatureUse::kSet, code)
                                 : std::string();
    if (!hint.empty())
        result["hint"] = hint;
    mqtt::message_ptr response;
    if (!pending.replyTo.topic.empty()) {
        response = mqtt::make_message(pending.replyTo.topic, result.dump(), 1, false);
        if (!pending.replyTo.correlation.empty()) {
            response->set_properties(
                {{mqtt::property::CORRELATION_DATA, mqtt::binary(pending.replyTo.correlation)}});
        }
    }
    Out([&] {
        m_outbox.Event(m_base + "/" + pending.request.feature + "/set/result", result);
        if (response)
            m_outbox.Direct().PublishNow(response);
    });
}

// What a sink is told of a write shows as the feature's next values, or as the refusal.
void CLinkCore::Report(const std::string& feature, std::error_code code) {
    Out([&] { m_sink->Written(m_config.name, feature, code); });
    if (code)
        return;
    try {
        Read(feature, {});
    } catch (const Error& e) {
        LogLine(ELevel::kWarn, m_config.name, "read " + feature + " after a write failed",
                e.Name());
    }
}

void CLinkCore::Poll(const std::string& feature, unsigned round) {
    const auto begun = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(m_mutex);
        if (round != m_round)
            return;
    }
    Guarded("polling " + m_config.name, [&] {
        try {
            Read(feature, {});
        } catch (const Error& e) {
            LogLine(ELevel::kWarn, m_config.name, "read " + feature + " failed", e.Name());
            if (m_sink)
                Out([&] { m_sink->Unavailable(m_config.name, feature); });
        }
    });
    // The period counts from the poll's start, as the controller's clock would.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begun);
    const auto period = m_config.poll.at(feature);
    Queue([feature, round](CLinkCore& link) { link.Poll(feature, round); },
          std::max(period - spent, std::chrono::milliseconds(1)));
}

}  // namespace sorvik::gateway
