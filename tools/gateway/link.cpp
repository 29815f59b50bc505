#include "link.h"

#include <sorvik/hint.h>

#include "log.h"

namespace sorvik::gateway {
namespace {

using namespace std::chrono_literals;

// The Session's own waits; they also pace the Browse that finds a controller on another host.
const Backoff kBackoff{500ms, 2.0, 30s, 0.2, 0};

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

CLink::CLink(const Plc& plc, CControllerConfig config, std::string base, COutbox& outbox,
             IDeviceSink* sink)
    : m_plc(plc),
      m_config(std::move(config)),
      m_base(std::move(base)),
      m_gateway(GatewayOf(m_base)),
      m_outbox(outbox),
      m_sink(sink) {
    m_thread = std::thread([this] { Run(); });
}

CLink::~CLink() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_signal.notify_all();
    m_thread.join();
}

void CLink::Request(CRequest request, CReplyTo replyTo) {
    {
        const std::lock_guard lock(m_mutex);
        m_pending.push_back({std::move(request), std::move(replyTo)});
    }
    m_signal.notify_all();
}

// A controller on another host is found by a Browse of that host, whose path carries its type.
std::string CLink::ResolvedTarget() const {
    if (m_config.host.empty())
        return m_config.target;
    for (const ControllerInfo& c : m_plc.Browse({m_config.host})) {
        if (c.name == m_config.target)
            return c.path;
    }
    throw Error(make_error_code(EFP_CONNECTION_FAILURE),
                "no controller " + m_config.target + " on " + m_config.host);
}

bool CLink::Open() {
    try {
        // The session connects when the controller answers, the first time too.
        m_session = std::make_unique<Session>(
            m_plc, ResolvedTarget(), [this](const SessionEvent& e) { OnState(e); }, kBackoff,
            SessionStart::kWhenReachable);
    } catch (const Error& e) {
        LogLine(ELevel::kWarn, m_config.name, std::string("connect failed: ") + e.Operation(),
                e.Name());
        PublishStatus("reconnecting", e.code());
        return false;
    }
    Watch();
    return true;
}

void CLink::Watch() {
    for (const std::string& feature : m_config.watch) {
        {
            const std::lock_guard lock(m_mutex);
            m_initialDue.insert(feature);
        }
        try {
            m_watches.push_back(
                m_session->Watch(feature, [this](const Change& c) { OnChange(c); }));
        } catch (const Error& e) {
            LogLine(ELevel::kError, m_config.name, "cannot watch " + feature, e.Name());
            if (m_sink)
                m_sink->Unavailable(m_config.name, feature);
        }
    }
}

void CLink::Run() {
    auto wait = kBackoff.first;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stopping)
                break;
        }
        bool open = m_session != nullptr;
        if (!open)
            Guarded("connecting " + m_config.name, [&] { open = Open(); });
        if (!open) {
            std::unique_lock lock(m_mutex);
            m_signal.wait_for(lock, wait, [this] { return m_stopping; });
            wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(wait * 2),
                            kBackoff.most);
            // Requests meanwhile are answered as the controller's absence.
            while (!m_pending.empty())
                ServeNext(lock);
            continue;
        }
        std::unique_lock lock(m_mutex);
        // The session says it is connected on its own thread, often after this wait began, and
        // only then are the polls scheduled: an earlier poll ends the wait too.
        const auto until = NextPollLocked();
        m_signal.wait_until(lock, until, [&] {
            return m_stopping || !m_pending.empty() || NextPollLocked() < until;
        });
        if (m_stopping)
            break;
        if (!m_pending.empty()) {
            ServeNext(lock);
            continue;
        }
        lock.unlock();
        Guarded("polling " + m_config.name, [this] { PollDue(); });
    }
    m_watches.clear();
    m_session.reset();
}

// Takes the oldest request off the list and serves it with m_mutex released; m_mutex held.
void CLink::ServeNext(std::unique_lock<std::mutex>& lock) {
    const CPending pending = std::move(m_pending.front());
    m_pending.pop_front();
    lock.unlock();
    Guarded("serving " + pending.request.topic, [&] { Serve(pending); });
    lock.lock();
}

CLink::Clock::time_point CLink::NextPollLocked() const {
    auto next = Clock::now() + 1h;
    for (const auto& [feature, at] : m_nextPoll)
        next = std::min(next, at);
    return next;
}

// The client library's callback threads let nothing escape: a failure here is logged.
void CLink::OnState(const SessionEvent& event) {
    Guarded("telling " + m_config.name + "'s state", [&] { Tell(event); });
}

void CLink::Tell(const SessionEvent& event) {
    switch (event.state) {
        case SessionState::kConnected:
        case SessionState::kRestored: {
            m_connected = true;
            // Before the polls are due, so that their first values count for the birth.
            if (m_sink)
                m_sink->Online(m_config.name, Features());
            {
                const std::lock_guard lock(m_mutex);
                m_initialDue.insert(m_config.watch.begin(), m_config.watch.end());
                const auto now = Clock::now();
                for (const auto& [feature, every] : m_config.poll)
                    m_nextPoll[feature] = now;
            }
            m_signal.notify_all();
            LogLine(ELevel::kInfo, m_config.name, "connected");
            PublishStatus("connected", {});
            break;
        }
        case SessionState::kLost:
        case SessionState::kGaveUp:
            m_connected = false;
            if (m_sink)
                m_sink->Lost(m_config.name);
            LogLine(ELevel::kWarn, m_config.name, "lost", Error(event.code, "").Name());
            PublishStatus("lost", event.code);
            break;
        case SessionState::kReconnecting:
            LogLine(ELevel::kInfo, m_config.name,
                    "reconnecting, attempt " + std::to_string(event.attempt));
            PublishStatus("reconnecting", event.code);
            break;
    }
}

void CLink::OnChange(const Change& change) {
    Guarded("publishing a change of " + m_config.name, [&] {
        bool initial = false;
        {
            const std::lock_guard lock(m_mutex);
            initial = m_initialDue.erase(change.feature) > 0;
        }
        Publish(change.feature, change.attributes, initial ? ESource::kInitial : ESource::kChange);
    });
}

void CLink::Publish(const std::string& feature, const Attributes& attributes, ESource source) {
    if (m_sink)
        m_sink->Value(m_config.name, feature, attributes);
    else
        m_outbox.Value(m_base + "/" + feature, attributes, source);
}

std::vector<std::string> CLink::Features() const {
    std::vector<std::string> out = m_config.watch;
    for (const auto& [feature, every] : m_config.poll)
        out.push_back(feature);
    return out;
}

// Several gateways may publish under one prefix: the status says whose it is.
void CLink::PublishStatus(const char* state, std::error_code code) {
    if (m_sink)
        return;
    nlohmann::json payload = CodeFields(code);
    payload["state"] = state;
    payload["gateway"] = m_gateway;
    payload["since"] = Rfc3339Now();
    m_outbox.Retained(m_base + "/status", payload);
}

// A read answers whatever its body: one that is no filter reads the whole value.
void CLink::Serve(const CPending& pending) {
    const CRequest& request = pending.request;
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
                        Error(CodeOf(e), "").Name());
    }
}

void CLink::Read(const std::string& feature, const Attributes& filter) {
    if (!m_session)
        throw Error(make_error_code(EFP_CONNECTION_FAILURE), "Get " + feature);
    Publish(feature, m_session->Get(feature, filter), ESource::kPoll);
}

void CLink::Write(const CPending& pending) {
    const CRequest& request = pending.request;
    ++m_writes;
    std::error_code code;
    try {
        if (!request.refusal.empty())
            throw std::invalid_argument(request.refusal);
        if (!m_session)
            throw Error(make_error_code(EFP_CONNECTION_FAILURE), "Set " + request.feature);
        m_session->Set(request.feature, request.attributes);
    } catch (const std::exception& e) {
        code = CodeOf(e);
        m_warnings.Warn(request.topic, m_config.name,
                        "set " + request.feature + " refused: " + e.what(), Error(code, "").Name());
    }
    Answer(pending, code);
}

// On the result topic for everyone, and to an MQTT 5 requester's own response topic.
void CLink::Answer(const CPending& pending, std::error_code code) {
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
    m_outbox.Event(m_base + "/" + pending.request.feature + "/set/result", result);
    if (pending.replyTo.topic.empty())
        return;
    auto response = mqtt::make_message(pending.replyTo.topic, result.dump(), 1, false);
    if (!pending.replyTo.correlation.empty()) {
        response->set_properties(
            {{mqtt::property::CORRELATION_DATA, mqtt::binary(pending.replyTo.correlation)}});
    }
    m_outbox.Direct().PublishNow(response);
}

// What a sink is told of a write shows as the feature's next values, or as the refusal.
void CLink::Report(const std::string& feature, std::error_code code) {
    m_sink->Written(m_config.name, feature, code);
    if (code)
        return;
    try {
        Read(feature, {});
    } catch (const Error& e) {
        LogLine(ELevel::kWarn, m_config.name, "read " + feature + " after a write failed",
                e.Name());
    }
}

void CLink::PollDue() {
    const auto now = Clock::now();
    std::vector<std::string> due;
    {
        const std::lock_guard lock(m_mutex);
        for (auto& [feature, at] : m_nextPoll) {
            if (at <= now) {
                due.push_back(feature);
                at = now + m_config.poll.at(feature);
            }
        }
    }
    for (const std::string& feature : due) {
        try {
            Read(feature, {});
        } catch (const Error& e) {
            LogLine(ELevel::kWarn, m_config.name, "read " + feature + " failed", e.Name());
            if (m_sink)
                m_sink->Unavailable(m_config.name, feature);
        }
    }
}

}  // namespace sorvik::gateway
