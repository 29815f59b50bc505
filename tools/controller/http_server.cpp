/*
 * Serves the request page and the control page through libmicrohttpd, with one daemon per address.
 * A request's state is created in OnUri, carried through the repeated calls of OnRequest and freed
 * in OnCompleted. Begin parses and records the finished body and takes a fault for it; Answer then
 * builds the reply or suspends the connection in the hold registry, and a resumed request comes
 * back through OnRequest. The daemons and sockets are guarded by m_mutex, while the exit-after
 * counters are atomics shared by the daemon threads. Stop has to end the holds before it stops the
 * daemons.
 */
#include "http_server.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "guarded.h"
#include "responses.h"
#include "trickle.h"
#include "utf16.h"

namespace controller {

// Belongs to one request and stays at the same address until OnCompleted. The hold registry relies
// on that: it keeps a pointer to the ticket, and the ready test in Answer refers to the whole
// state.
struct CRequestState {
    std::string target;  // the raw request target, "?" included
    std::string body;
    bool headersSeen = false;
    bool started = false;
    bool counted = false;   // an answer of the request page, for exit-after
    bool delaying = false;  // held by a delay fault, not yet answered
    CRequest request;
    std::optional<CFault> fault;
    std::optional<CHoldRegistry::Clock::time_point> pollDeadline;
    CHoldTicket ticket;
};

namespace {

// 4 << 20 is 4194304 bytes; a body of exactly that size is still accepted.
constexpr size_t kMaxBody = 4 << 20;

const sockaddr* PeerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info == nullptr ? nullptr : info->client_addr;
}

std::string PeerText(MHD_Connection* connection) {
    const sockaddr* peer = PeerOf(connection);
    if (peer == nullptr) {
        return "?";
    }
    const socklen_t size = peer->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return Numeric(peer, size);
}

// Without a "?" find gives npos and the whole target is returned; "/goform/Request?a=1" gives
// "/goform/Request".
std::string PathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    return Guarded(
        "reading the headers",
        [&] {
            // A header may come without a value, and a std::string cannot be built from a null
            // pointer.
            static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
                key, value == nullptr ? "" : value);
            return MHD_YES;
        },
        [] { return MHD_NO; });
}

// A request that failed is answered with the form handler's error page, if it can still be.
MHD_Result OnRequestThunk(void* cls, MHD_Connection* connection, const char* url,
                          const char* method, const char* version, const char* upload,
                          size_t* uploadSize, void** state) {
    // OnRequest returns int, so its result is mapped onto the enum that libmicrohttpd expects.
    return Guarded(
        "a request",
        [&] {
            return static_cast<CHttpServer*>(cls)->OnRequest(connection, url, method, version,
                                                             upload, uploadSize, state) == MHD_YES
                       ? MHD_YES
                       : MHD_NO;
        },
        [connection] { return QueueServerError(connection); });
}

// Without a state the request is refused when it comes to the access handler.
void* OnUri(void*, const char* uri, MHD_Connection*) {
    return Guarded(
        "a request target",
        [uri]() -> void* {
            auto state = std::make_unique<CRequestState>();
            state->target = uri == nullptr ? "" : uri;
            // Ownership passes to libmicrohttpd's per-request slot, from which OnCompletedThunk
            // takes it back.
            return state.release();
        },
        []() -> void* { return nullptr; });
}

void OnCompletedThunk(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    Guarded(
        "a completed request",
        [&] { static_cast<CHttpServer*>(cls)->OnCompleted(static_cast<CRequestState*>(*state)); },
        [] {});
    *state = nullptr;
}

int OpenSocket(const CEndpoint& endpoint, std::string& error) {
    // A negative fd ends the condition below at its first test, so no later call sees it.
    const int fd = socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Port reuse lets a stopped listener come back while its old socket is still open.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        bind(fd, endpoint.Raw(), endpoint.size) != 0 || listen(fd, 4096) != 0) {
        error = "cannot listen on " + Numeric(endpoint.Raw(), endpoint.size) + ": " +
                std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

void CloseAll(const std::vector<int>& fds) {
    for (int fd : fds) {
        close(fd);
    }
}

// Leaves 100 descriptors for uses other than connections: a soft limit of 1024 gives 924. At 200
// or below, or when getrlimit fails and the limit stays zero, the result is 100.
unsigned ConnectionLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur > 200 ? static_cast<unsigned>(limit.rlim_cur - 100) : 100;
}

}  // namespace

// Only references are kept, so the other objects must outlive the server; the hold registry is
// still used by Stop, which the destructor runs.
CHttpServer::CHttpServer(CServerSettings settings, CMethods& methods, CHoldRegistry& holds,
                         CFaultSet& faults, CRecorder& recorder, CScheduler& scheduler)
    : m_settings(std::move(settings)),
      m_methods(methods),
      m_holds(holds),
      m_faults(faults),
      m_recorder(recorder),
      m_scheduler(scheduler) {}

CHttpServer::~CHttpServer() {
    Stop();
}

// Set this and the exit handler before Start: the daemon threads read both without a lock.
void CHttpServer::SetControlHandler(ControlHandler handler) {
    m_control = std::move(handler);
}

void CHttpServer::SetExitHandler(std::function<void()> handler) {
    m_exitHandler = std::move(handler);
}

bool CHttpServer::Start(std::string& error) {
    // All addresses are resolved before a socket is opened, so a bad one fails with nothing to
    // undo.
    for (const std::string& bind : m_settings.binds) {
        auto endpoint = Resolve(bind, m_settings.port);
        if (!endpoint) {
            error = "cannot resolve --bind " + bind;
            return false;
        }
        m_addresses.push_back(*endpoint);
    }
    std::lock_guard lock(m_mutex);
    return Listen(error);
}

// All or nothing: m_daemons and m_sockets grow only once every address has its daemon. When
// already listening it returns true at once, so a repeated request to listen adds no second set.
bool CHttpServer::Listen(std::string& error) {
    if (m_listening) {
        return true;
    }
    std::vector<int> fds;
    for (CEndpoint& address : m_addresses) {
        const int fd = OpenSocket(address, error);
        if (fd < 0) {
            CloseAll(fds);
            return false;
        }
        fds.push_back(fd);
        // The port chosen for --port 0 on the first address is the port of the others and of
        // every later listener.
        CEndpoint bound;
        // getsockname reads the size as the room available and overwrites it with the length used.
        bound.size = sizeof bound.address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound.address), &bound.size);
        for (CEndpoint& other : m_addresses) {
            other.SetPort(bound.Port());
        }
    }
    std::vector<MHD_Daemon*> started;
    for (int fd : fds) {
        MHD_Daemon* daemon = StartDaemon(fd);
        if (daemon == nullptr) {
            for (MHD_Daemon* d : started) {
                MHD_stop_daemon(d);
            }
            CloseAll(fds);
            error = "cannot start the HTTP server";
            return false;
        }
        started.push_back(daemon);
    }
    m_daemons.insert(m_daemons.end(), started.begin(), started.end());
    m_sockets.insert(m_sockets.end(), fds.begin(), fds.end());
    m_listening = true;
    return true;
}

// The port argument is 0 because the listening socket is passed in ready-made.
// MHD_ALLOW_SUSPEND_RESUME is what permits the hold registry to suspend connections.
MHD_Daemon* CHttpServer::StartDaemon(int fd) {
    return MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
        nullptr, &OnRequestThunk, this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE,
        m_settings.threads, MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit(),
        MHD_OPTION_URI_LOG_CALLBACK, &OnUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
        &OnCompletedThunk, this, MHD_OPTION_END);
}

void CHttpServer::StopListening() {
    std::lock_guard lock(m_mutex);
    if (!m_listening) {
        return;
    }
    // The old daemons keep serving what they accepted; new connections are refused.
    for (auto it = m_daemons.end() - static_cast<ptrdiff_t>(m_addresses.size());
         it != m_daemons.end(); ++it) {
        const MHD_socket fd = MHD_quiesce_daemon(*it);
        if (fd != MHD_INVALID_SOCKET) {
            // A quiesced daemon no longer accepts, but the kernel would go on queueing connections
            // on the open socket. The shutdown ends that, while the descriptor stays in m_sockets.
            shutdown(fd, SHUT_RDWR);
        }
    }
    m_listening = false;
}

bool CHttpServer::Listening() const {
    std::lock_guard lock(m_mutex);
    return m_listening;
}

void CHttpServer::Stop() {
    // libmicrohttpd requires suspended connections to be resumed before their daemon is stopped.
    // The registry also refuses new holds from here on, so none can appear in between.
    m_holds.ShutDown();
    std::lock_guard lock(m_mutex);
    for (MHD_Daemon* daemon : m_daemons) {
        MHD_stop_daemon(daemon);
    }
    for (int fd : m_sockets) {
        close(fd);
    }
    m_daemons.clear();
    m_sockets.clear();
    m_listening = false;
}

std::string CHttpServer::Addresses() const {
    std::string text;
    for (const CEndpoint& address : m_addresses) {
        if (!text.empty()) {
            text += ' ';
        }
        text += Numeric(address.Raw(), address.size);
    }
    return text;
}

void CHttpServer::ApplyServerFault(const CFault& fault) {
    if (fault.kind == EFaultKind::kExitAfter) {
        // Both limits count from now. With 7 requests answered and 8 begun, an ARG of 3 sets
        // m_exitAt to 10 and m_lastBegun to 11.
        m_exitAt = static_cast<int64_t>(m_answered) + fault.Number();
        m_lastBegun = static_cast<int64_t>(m_begun) + fault.Number();
        return;
    }
    // Off the calling thread: the control page asks from inside a handler of this daemon.
    m_scheduler.After(std::chrono::milliseconds(0), [this] { StopListening(); });
    // With 0 the listener stays closed until ClearServerFaults.
    if (fault.Number() > 0) {
        ListenAgainAfter(std::chrono::milliseconds(fault.Number()));
    }
}

void CHttpServer::ClearServerFaults() {
    // A negative value switches the check off in OnCompleted and BeyondExit alike.
    m_exitAt = -1;
    m_lastBegun = -1;
    ListenAgainAfter(std::chrono::milliseconds(0));
}

void CHttpServer::ListenAgainAfter(std::chrono::milliseconds delay) {
    m_scheduler.After(delay, [this] {
        std::string error;
        std::lock_guard lock(m_mutex);
        Listen(error);
    });
}

// libmicrohttpd calls this several times per request: once after the headers, once for each piece
// of the body, once at its end with a size of 0, and again after a resume. The flags in the state
// tell these calls apart.
int CHttpServer::OnRequest(MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char* upload, size_t* uploadSize,
                           void** stateSlot) {
    auto* state = static_cast<CRequestState*>(*stateSlot);
    if (state == nullptr) {
        return MHD_NO;
    }
    if (!state->headersSeen) {
        state->headersSeen = true;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        if (state->body.size() + *uploadSize > kMaxBody) {
            // MHD_NO closes the connection without an answer.
            return MHD_NO;
        }
        // Setting the size to 0 afterwards reports the whole piece as consumed.
        state->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    // Set when the registry ended the hold for shutdown; the connection is then dropped, which is
    // also how a hang ends.
    if (state->ticket.shuttingDown) {
        return MHD_NO;
    }
    if (!state->started) {
        state->started = true;
        return Begin(connection, url, method, version, *state);
    }
    if (state->delaying) {
        state->delaying = false;
        // The delay ran out, not the long poll. Left set, the flag would make Answer treat a poll
        // that has not yet waited as timed out.
        state->ticket.expired = false;
    }
    return Answer(connection, *state);
}

// A request that arrives after the last one exit-after allows meets the exit on its way, even when
// the exit has not come yet: dropped unread, so no client is answered by a controller that is
// already going.
bool CHttpServer::BeyondExit() {
    // Counted even while no exit-after is set, because ApplyServerFault adds to this number. With
    // m_lastBegun at 11 the eleventh request passes and the twelfth is dropped.
    const auto begun = static_cast<int64_t>(++m_begun);
    const int64_t last = m_lastBegun;
    return last >= 0 && begun > last;
}

// Runs when a request is over, however it ended, so a reset answer counts towards exit-after too.
// Counting here and not when the answer is queued lets the last answer go out before the exit
// handler runs. The state is null if OnUri could not create one.
void CHttpServer::OnCompleted(CRequestState* state) {
    const std::unique_ptr<CRequestState> owned(state);
    if (state != nullptr && state->counted) {
        const int64_t answered = static_cast<int64_t>(++m_answered);
        const int64_t exitAt = m_exitAt;
        if (exitAt >= 0 && answered >= exitAt && m_exitHandler) {
            m_exitHandler();
        }
    }
}

void CHttpServer::Record(MHD_Connection* connection, const char* method, const char* version,
                         CRequestState& state) {
    CRecordEntry entry{"http",
                       PeerText(connection),
                       method,
                       state.target,
                       version,
                       {},
                       state.request.method,
                       Utf16LeToUtf8(state.body)};
    // CollectHeader casts its first argument back to a vector of string pairs, so the type of
    // entry.headers must match that cast.
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &entry.headers);
    m_recorder.Write(entry);
}

int CHttpServer::Begin(MHD_Connection* connection, const char* url, const char* method,
                       const char* version, CRequestState& state) {
    // Control requests branch off before parsing, so they are not recorded, use up no fault and do
    // not count towards exit-after.
    if (std::strcmp(url, "/control") == 0) {
        return Control(connection, method, state);
    }
    state.request = ParseRequest(state.body);
    const bool page = PathOf(state.target) == m_settings.page;
    // The order matters: BeyondExit counts as it tests, and only requests for the page may be
    // counted.
    if (page && BeyondExit()) {
        return MHD_NO;
    }
    Record(connection, method, version, state);
    if (!page) {
        return QueueNotFound(connection);
    }
    state.counted = true;
    // Take uses the fault up, so it is kept in the state for when Answer runs after a hold.
    state.fault = m_faults.Take(state.request.method);
    state.delaying = state.fault && state.fault->kind == EFaultKind::kDelay;
    if (state.delaying || (state.fault && state.fault->kind == EFaultKind::kHang)) {
        std::optional<CHoldRegistry::Clock::time_point> deadline;  // a hang has none
        if (state.delaying) {
            deadline =
                CHoldRegistry::Clock::now() + std::chrono::milliseconds(state.fault->Number());
        }
        // With no ready test, a hold fails only when shutting down.
        return m_holds.Hold(connection, state.ticket, deadline, {}, {}) ? MHD_YES : MHD_NO;
    }
    return Answer(connection, state);
}

// May run more than once for a request: at first, and again after a Poke or the deadline has
// resumed it. The HTTP 500, garbage and refusal faults never reach m_methods; wrong method, reset
// and trickle change only how a normal answer is sent.
int CHttpServer::Answer(MHD_Connection* connection, CRequestState& state) {
    const auto fault = [&state](EFaultKind kind) {
        return state.fault && state.fault->kind == kind;
    };
    if (fault(EFaultKind::kHttp500)) {
        return QueueServerError(connection);
    }
    if (fault(EFaultKind::kGarbage)) {
        return QueueGarbage(connection);
    }
    std::optional<controller::CAnswer> answer =
        fault(EFaultKind::kRefuse) ? Refusal(state.request, results::kFailed)
                                   : m_methods.Handle(state.request, state.ticket.expired);
    if (!answer) {
        // Set once, so a poll that is resumed and finds nothing does not start its time again.
        // With a longPoll of 10000 ms, one woken after 4 s is held for at most the remaining 6 s.
        if (!state.pollDeadline) {
            state.pollDeadline = CHoldRegistry::Clock::now() + m_settings.longPoll;
        }
        // Only tests whether there is an answer; the answer itself is asked for again after the
        // resume. It runs under the registry's lock, so it must not call back into the registry.
        auto ready = [this, &state] { return m_methods.Handle(state.request, false).has_value(); };
        if (m_holds.Hold(connection, state.ticket, state.pollDeadline, state.request.connectionId,
                         ready)) {
            return MHD_YES;
        }
        if (state.ticket.shuttingDown) {
            return MHD_NO;
        }
        // Hold found an answer ready, so a change came in after the first Handle. Passing true
        // asks as for an expired poll, since the code below needs an answer even if that change
        // has gone again.
        answer = m_methods.Handle(state.request, true);
    }
    if (fault(EFaultKind::kWrongMethod)) {
        // Without an ARG the name always differs from the request's: Browse is answered as
        // Connect, anything else as Browse.
        answer->method = !state.fault->arg.empty()          ? state.fault->arg
                         : state.request.method == "Browse" ? "Connect"
                                                            : "Browse";
    }
    // Encoded before the reset and trickle faults apply, so they work on the bytes as sent.
    const std::string body = Utf8ToUtf16Le(Render(*answer));
    if (fault(EFaultKind::kReset)) {
        return QueueCut(connection, body);
    }
    if (fault(EFaultKind::kTrickle)) {
        return QueueTrickle(connection, body, std::chrono::milliseconds(state.fault->Number()),
                            m_holds);
    }
    return Queue(connection, MHD_HTTP_OK, body, "text/xml");
}

int CHttpServer::Control(MHD_Connection* connection, const char* method, CRequestState& state) {
    // Tested before the handler is looked up, so a peer from elsewhere gets 403 whether or not
    // there is a control handler.
    if (!IsLoopback(PeerOf(connection))) {
        return Queue(connection, MHD_HTTP_FORBIDDEN, "{\"ok\":false,\"error\":\"loopback only\"}",
                     "application/json");
    }
    if (!m_control) {
        return QueueNotFound(connection);
    }
    // Runs on a daemon thread, so the handler must not call Stop, which waits for those threads to
    // end.
    auto [status, text] = m_control(method, state.body);
    return Queue(connection, status, text, "application/json");
}

}  // namespace controller
