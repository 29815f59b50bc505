// The channel's exchange, step by step: session, connection, request, send with retries, and
// the read loop whose chunk size, odd byte and zero unit rules belong to this protocol.
#include "messaging/channel.h"

#include <sorvik/efp_error.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>

#include "messaging/channel_read.h"
#include "messaging/sorvik_app.h"
#include "platform/same_name.h"

namespace sorvik::core {

namespace {

constexpr LPCOLESTR kUserAgent = OLESTR("Orvane Tavix Sorvik");
constexpr OleStringView kDirectHost = OLESTR("LOCALHOST");

LPCOLESTR Text(BSTR text) {
    return text != nullptr ? text : OLESTR("");
}

// The object asked for: the page followed by "?".
OleString PageObject(BSTR page) {
    OleString object(BstrView(page));
    object += OLESTR('?');
    return object;
}

// Room for units UTF-16 units, or none when a read of that size in bytes cannot be asked for.
std::unique_ptr<OLECHAR[]> AllocateReadBuffer(ULONG units) {
    if (units == 0 || 2 * uint64_t{units} > UINT32_MAX)
        return nullptr;
    return std::unique_ptr<OLECHAR[]>(new (std::nothrow) OLECHAR[units]);
}

// Runs its action when the scope ends, however it ends.
template <class Action>
class CAtScopeEnd {
  public:
    explicit CAtScopeEnd(Action action) : m_action(action) {}
    ~CAtScopeEnd() { m_action(); }
    CAtScopeEnd(const CAtScopeEnd&) = delete;
    CAtScopeEnd& operator=(const CAtScopeEnd&) = delete;

  private:
    Action m_action;
};

// Keeps the first handle a racing opener installs; the loser's is closed.
template <class Handle>
void Install(std::atomic<Handle*>& slot, Handle* fresh) {
    Handle* none = nullptr;
    if (!slot.compare_exchange_strong(none, fresh))
        HttpClose(fresh);
}

}  // namespace

// A limit of inactivity would never trip on a peer that trickles its answer, so the limit holds
// for one attempt as a whole: from its send until the answer is complete.
class CChannel::CReceiveDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    explicit CReceiveDeadline(DWORD limit)
        : m_end(Clock::now() + std::chrono::milliseconds(limit)) {}

    // The milliseconds left, 0 once the limit has passed.
    DWORD Left() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now());
        return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    }

  private:
    Clock::time_point m_end;
};

CChannel::CChannel(const CSorvikApp& app) : m_app(app), m_hEvent("ChannelEvent") {}

CChannel::~CChannel() {
    m_closing = 1;
    CloseRequest();
    if (CHttpConnection* connection = m_hConnect.load())
        HttpClose(connection);
    if (CHttpSession* session = m_hInternet.load())
        HttpClose(session);
}

EResult CChannel::SendRequest(BSTR addressText, BSTR host, BSTR page, BSTR requestText,
                              ERequestEffect effect, CStringHolder& answer) {
    OleString text;
    const CChannelSettings settings = m_app.Channel();
    const ULONG units = settings.readFileBuffer;
    const std::unique_ptr<OLECHAR[]> buffer = AllocateReadBuffer(units);
    if (!buffer)
        return Result(EFP_NO_MEMORY);
    EResult code = OpenInternet(host);
    if (code == Result(EFP_SUCCESS))
        code = OpenConnection(host, settings.port);
    if (code == Result(EFP_SUCCESS))
        code = OpenRequest(addressText, page, settings.timings.waitForPrevious);
    if (code != Result(EFP_SUCCESS))
        return code;
    // The request is ours from here: closed on every way out, or the channel stays busy (one
    // that runs short of memory too).
    const CAtScopeEnd closing([this] { CloseRequest(); });
    OleString headers = OLESTR("Content-Type:");
    headers += PageObject(page);
    CHttpOfflineMode offline;
    GoOnline(offline);
    const std::optional<CReceiveDeadline> deadline =
        SendWithRetries(headers, BstrView(requestText), effect, settings);
    RestoreOffline(offline);
    if (!deadline)
        return Result(EFP_CONNECTION_FAILURE);
    code = ReadAnswer(buffer.get(), units, *deadline, text);
    if (code == Result(EFP_SUCCESS))
        answer = OleStringView(text);
    return code;
}

// The access type is chosen once, by the host of the first exchange.
EResult CChannel::OpenInternet(BSTR host) {
    if (m_hInternet.load() != nullptr)
        return Result(EFP_SUCCESS);
    CHttpOfflineMode offline;
    GoOnline(offline);
    const bool direct = SameName(BstrView(host), kDirectHost);
    CHttpSession* session =
        HttpOpenSession(kUserAgent, direct ? EHttpAccess::kDirect : EHttpAccess::kPreconfigured);
    RestoreOffline(offline);
    if (session == nullptr)
        return Result(EFP_CONNECTION_FAILURE);
    Install(m_hInternet, session);
    return Result(EFP_SUCCESS);
}

EResult CChannel::OpenConnection(BSTR host, USHORT port) {
    if (m_hConnect.load() != nullptr)
        return Result(EFP_SUCCESS);
    CHttpConnection* connection = HttpConnect(m_hInternet.load(), Text(host), port);
    if (connection == nullptr)
        return Result(EFP_CONNECTION_FAILURE);
    Install(m_hConnect, connection);
    return Result(EFP_SUCCESS);
}

// Only the destructor wakes a waiting sender early; otherwise it looks again after the wait.
EResult CChannel::OpenRequest(BSTR addressText, BSTR page, DWORD waitForPrevious) {
    if (m_hRequest.load() != nullptr) {
        m_waiting = 1;
        m_hEvent.Wait(waitForPrevious);
        m_waiting = 0;
        if (m_hRequest.load() != nullptr)
            return Result(EFP_CONNECTION_FAILURE);
    }
    static const LPCOLESTR accept[] = {OLESTR("*/*"), nullptr};
    CHttpRequest* request = HttpCreateRequest(
        m_hConnect.load(), OLESTR("POST"), PageObject(page).c_str(), OLESTR("HTTP/1.0"),
        Text(addressText), accept, INTERNET_FLAG_NO_CACHE_WRITE);
    if (request == nullptr)
        return Result(EFP_CONNECTION_FAILURE);
    // Two senders that both found the channel free: the second one gives way.
    CHttpRequest* none = nullptr;
    if (!m_hRequest.compare_exchange_strong(none, request)) {
        HttpClose(request);
        return Result(EFP_CONNECTION_FAILURE);
    }
    return Result(EFP_SUCCESS);
}

void CChannel::CloseRequest() {
    if (CHttpRequest* request = m_hRequest.load()) {
        HttpClose(request);
        m_hRequest = nullptr;
    }
    if (m_waiting == 1 && m_closing != 0)
        m_hEvent.Set();
}

namespace {

// A send that runs out of time before the response headers has failed like any other; it is
// tried again unless the request changes the controller, which may have it already. The
// retries are there for a controller that refuses or resets while it restarts: a silent one
// has had its grace in the silence that proved it so, whatever the request does.
bool SendAgain(EHttpSend sent, ERequestEffect effect) {
    switch (sent) {
        case EHttpSend::kNotSent:
            return true;
        case EHttpSend::kUnanswered:
            return effect == ERequestEffect::kReadsOnly;
        case EHttpSend::kAnswered:
        case EHttpSend::kUnreachable:
            break;
    }
    return false;
}

}  // namespace

std::optional<CChannel::CReceiveDeadline> CChannel::SendWithRetries(
    const OleString& headers, OleStringView body, ERequestEffect effect,
    const CChannelSettings& settings) {
    CHttpRequest* request = m_hRequest.load();
    for (DWORD attempt = 0; attempt <= settings.sendRetries; ++attempt) {
        if (attempt > 0)
            SleepMilliseconds(settings.sendRetryPause);
        const CReceiveDeadline deadline(settings.receiveTimeout);
        const EHttpSend sent =
            HttpSend(request, headers.c_str(), static_cast<DWORD>(headers.size()), body.data(),
                     static_cast<DWORD>(body.size() * sizeof(OLECHAR)), settings.receiveTimeout,
                     settings.peer);
        if (sent == EHttpSend::kAnswered)
            return deadline;
        if (!SendAgain(sent, effect))
            break;
    }
    return std::nullopt;
}

EResult CChannel::ReadAnswer(OLECHAR* buffer, ULONG units, const CReceiveDeadline& deadline,
                             OleString& answer) {
    const auto read = [this, &deadline](OLECHAR* into, DWORD size, DWORD& got) {
        const DWORD left = deadline.Left();
        return left != 0 && HttpReadResponse(m_hRequest.load(), into, size, &got, left);
    };
    return ReadAnswerText(buffer, units, read, answer) ? Result(EFP_SUCCESS)
                                                       : Result(EFP_CONNECTION_FAILURE);
}

}  // namespace sorvik::core
