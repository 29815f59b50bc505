/*
 * Serves requests whose answers may be late, wrong or missing on purpose. OnUri creates a
 * RequestState, repeated OnRequest calls fill its body, Begin parses, records and looks for a
 * fault, and Answer asks Methods for the reply. A request that must wait is suspended in
 * HoldRegistry and comes back through OnRequest with its ticket filled in; OnCompleted counts and
 * frees it. Beside this, mutex_ guards the daemons, which can stop listening and be joined by new
 * ones while they finish their connections. The control and exit handlers have to be set before
 * Start, since daemon threads read them without a lock.
 */
#include "http_server.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "responses.h"
#include "utf16.h"

namespace controller {

// Lives from OnUri to OnCompleted, across any suspension. The hold registry keeps a pointer to
// ticket, and a poll's ready test refers to the whole state, so it must not move or go away while
// held.
struct RequestState {
    std::string target;  // the raw request target, "?" included
    std::string body;
    bool headers_seen = false;
    bool started = false;
    bool counted = false;   // an answer of the request page, for exit-after
    bool delaying = false;  // held by a delay fault, not yet answered
    Request request;
    std::optional<Fault> fault;
    std::optional<HoldRegistry::Clock::time_point> poll_deadline;
    HoldTicket ticket;
};

namespace {

// 4,194,304 bytes. A body of exactly this size passes; one byte more ends the connection.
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

std::string PathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
        key, value == nullptr ? "" : value);
    return MHD_YES;
}

MHD_Result OnRequestThunk(void* cls, MHD_Connection* connection, const char* url,
                          const char* method, const char* version, const char* upload,
                          size_t* upload_size, void** state) {
    return static_cast<HttpServer*>(cls)->OnRequest(connection, url, method, version, upload,
                                                    upload_size, state) == MHD_YES
               ? MHD_YES
               : MHD_NO;
}

// libmicrohttpd calls this before it reads the headers and hands the returned pointer to the
// access handler as its starting state, so OnRequest finds one on its first call.
void* OnUri(void*, const char* uri, MHD_Connection*) {
    auto* state = new RequestState;
    state->target = uri == nullptr ? "" : uri;
    return state;
}

void OnCompletedThunk(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    static_cast<HttpServer*>(cls)->OnCompleted(static_cast<RequestState*>(*state));
    *state = nullptr;
}

int OpenSocket(const Endpoint& endpoint, std::string& error) {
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

// A soft limit of 1024 descriptors gives 924 connections per daemon; 200 or less gives a flat 100.
unsigned ConnectionLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur > 200 ? static_cast<unsigned>(limit.rlim_cur - 100) : 100;
}

}  // namespace

HttpServer::HttpServer(ServerSettings settings, Methods& methods, HoldRegistry& holds,
                       FaultSet& faults, Recorder& recorder, Scheduler& scheduler)
    : settings_(std::move(settings)),
      methods_(methods),
      holds_(holds),
      faults_(faults),
      recorder_(recorder),
      scheduler_(scheduler) {}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::SetControlHandler(ControlHandler handler) {
    control_ = std::move(handler);
}

void HttpServer::SetExitHandler(std::function<void()> handler) {
    exit_handler_ = std::move(handler);
}

bool HttpServer::Start(std::string& error) {
    for (const std::string& bind : settings_.binds) {
        auto endpoint = Resolve(bind, settings_.port);
        if (!endpoint) {
            error = "cannot resolve --bind " + bind;
            return false;
        }
        addresses_.push_back(*endpoint);
    }
    std::lock_guard lock(mutex_);
    return Listen(error);
}

// All or nothing: each address gets its socket before the first daemon starts, and daemons_ and
// sockets_ change only once all of them run. When already listening it adds nothing.
bool HttpServer::Listen(std::string& error) {
    if (listening_) {
        return true;
    }
    std::vector<int> fds;
    for (Endpoint& address : addresses_) {
        const int fd = OpenSocket(address, error);
        if (fd < 0) {
            CloseAll(fds);
            return false;
        }
        fds.push_back(fd);
        // The port chosen for --port 0 on the first address is the port of the others and of
        // every later listener.
        Endpoint bound;
        // With port 0 and two addresses, the first might get 40001, which is written to both
        // before the second is bound. Later rounds write the same port again.
        bound.size = sizeof bound.address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound.address), &bound.size);
        for (Endpoint& other : addresses_) {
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
    // Added behind the older ones, which may still be serving. StopListening takes the last
    // addresses_.size() daemons as the current ones: with two addresses and one restart there are
    // four, and the last two listen.
    daemons_.insert(daemons_.end(), started.begin(), started.end());
    sockets_.insert(sockets_.end(), fds.begin(), fds.end());
    listening_ = true;
    return true;
}

// Hold depends on MHD_ALLOW_SUSPEND_RESUME. The options are variadic, so each value must have the
// type the library reads for it, and MHD_OPTION_END must close the list. The port argument is 0
// because a bound socket is passed in.
MHD_Daemon* HttpServer::StartDaemon(int fd) {
    return MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
        nullptr, &OnRequestThunk, this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE,
        settings_.threads, MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit(),
        MHD_OPTION_URI_LOG_CALLBACK, &OnUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
        &OnCompletedThunk, this, MHD_OPTION_END);
}

void HttpServer::StopListening() {
    std::lock_guard lock(mutex_);
    if (!listening_) {
        return;
    }
    // The old daemons keep serving what they accepted; new connections are refused.
    for (auto it = daemons_.end() - static_cast<ptrdiff_t>(addresses_.size()); it != daemons_.end();
         ++it) {
        // Quiescing ends accepting, keeps the daemon's connections and hands the socket back. It
        // is only shut down here, as its number stays in sockets_ until Stop.
        const MHD_socket fd = MHD_quiesce_daemon(*it);
        if (fd != MHD_INVALID_SOCKET) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    listening_ = false;
}

bool HttpServer::Listening() const {
    std::lock_guard lock(mutex_);
    return listening_;
}

void HttpServer::Stop() {
    // Held requests go first: libmicrohttpd requires suspended connections to be resumed before
    // MHD_stop_daemon, and after ShutDown no new hold can begin.
    holds_.ShutDown();
    std::lock_guard lock(mutex_);
    for (MHD_Daemon* daemon : daemons_) {
        MHD_stop_daemon(daemon);
    }
    for (int fd : sockets_) {
        close(fd);
    }
    daemons_.clear();
    sockets_.clear();
    listening_ = false;
}

std::string HttpServer::Addresses() const {
    std::string text;
    for (const Endpoint& address : addresses_) {
        if (!text.empty()) {
            text += ' ';
        }
        text += Numeric(address.Raw(), address.size);
    }
    return text;
}

void HttpServer::ApplyServerFault(const Fault& fault) {
    if (fault.kind == FaultKind::kExitAfter) {
        // Kept as an absolute count: with 5 answered and a number of 3, the exit comes at the 8th.
        exit_at_ = static_cast<int64_t>(answered_) + fault.Number();
        return;
    }
    // Off the calling thread: the control page asks from inside a handler of this daemon.
    scheduler_.After(std::chrono::milliseconds(0), [this] { StopListening(); });
    // With 500, Listen is scheduled for 500 ms from now; with 0 the listener stays down until
    // something else, such as ClearServerFaults, schedules it.
    if (fault.Number() > 0) {
        ListenAgainAfter(std::chrono::milliseconds(fault.Number()));
    }
}

void HttpServer::ClearServerFaults() {
    // A negative value turns off the exit check in OnCompleted.
    exit_at_ = -1;
    ListenAgainAfter(std::chrono::milliseconds(0));
}

void HttpServer::ListenAgainAfter(std::chrono::milliseconds delay) {
    scheduler_.After(delay, [this] {
        std::string error;
        std::lock_guard lock(mutex_);
        Listen(error);
    });
}

// Called several times per request: after the headers, for each piece of body, once more when the
// body is complete, and again after a resume. The flags in the state tell these calls apart.
// MHD_NO closes the connection without an answer.
int HttpServer::OnRequest(MHD_Connection* connection, const char* url, const char* method,
                          const char* version, const char* upload, size_t* upload_size,
                          void** state_slot) {
    auto* state = static_cast<RequestState*>(*state_slot);
    if (!state->headers_seen) {
        state->headers_seen = true;
        return MHD_YES;
    }
    if (*upload_size != 0) {
        if (state->body.size() + *upload_size > kMaxBody) {
            return MHD_NO;
        }
        state->body.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    if (state->ticket.shutting_down) {
        return MHD_NO;
    }
    if (!state->started) {
        state->started = true;
        return Begin(connection, url, method, version, *state);
    }
    // The timer set expired when the delay ran out. Left set, it would reach Methods::Handle as
    // waited_out, and a delayed GetChangedFeature with nothing to report would be answered as
    // timed out without having polled.
    if (state->delaying) {
        state->delaying = false;
        state->ticket.expired = false;
    }
    return Answer(connection, *state);
}

// Runs when the library is done with the request, so the exit does not cut off the answer that
// reaches the limit. The atomic increment gives each request its own number even when several
// finish together.
void HttpServer::OnCompleted(RequestState* state) {
    if (state != nullptr && state->counted) {
        const int64_t answered = static_cast<int64_t>(++answered_);
        const int64_t exit_at = exit_at_;
        if (exit_at >= 0 && answered >= exit_at && exit_handler_) {
            exit_handler_();
        }
    }
    delete state;
}

void HttpServer::Record(MHD_Connection* connection, const char* method, const char* version,
                        RequestState& state) {
    RecordEntry entry{"http",
                      PeerText(connection),
                      method,
                      state.target,
                      version,
                      {},
                      state.request.method,
                      Utf16LeToUtf8(state.body)};
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &entry.headers);
    recorder_.Write(entry);
}

int HttpServer::Begin(MHD_Connection* connection, const char* url, const char* method,
                      const char* version, RequestState& state) {
    // Control requests branch off before parsing and recording, so they stay out of the record,
    // are not counted and meet no fault.
    if (std::strcmp(url, "/control") == 0) {
        return Control(connection, method, state);
    }
    state.request = ParseRequest(state.body);
    // After the parse, because the entry names the parsed method; before the page check, so
    // requests for unknown paths are recorded too.
    Record(connection, method, version, state);
    if (PathOf(state.target) != settings_.page) {
        return QueueNotFound(connection);
    }
    state.counted = true;
    state.fault = faults_.Take(state.request.method);
    state.delaying = state.fault && state.fault->kind == FaultKind::kDelay;
    if (state.delaying || (state.fault && state.fault->kind == FaultKind::kHang)) {
        std::optional<HoldRegistry::Clock::time_point> deadline;  // a hang has none
        if (state.delaying) {
            deadline =
                HoldRegistry::Clock::now() + std::chrono::milliseconds(state.fault->Number());
        }
        // With no ready test, a hold fails only when shutting down.
        return holds_.Hold(connection, state.ticket, deadline, {}, {}) ? MHD_YES : MHD_NO;
    }
    return Answer(connection, state);
}

// Runs again from the top after a resume. The 500, garbage and refuse faults return before Methods
// is asked, so they change nothing there; the wrong-method and reset faults spoil an answer whose
// effects, such as an opened connection, stand.
int HttpServer::Answer(MHD_Connection* connection, RequestState& state) {
    const auto fault = [&state](FaultKind kind) {
        return state.fault && state.fault->kind == kind;
    };
    if (fault(FaultKind::kHttp500)) {
        return QueueServerError(connection);
    }
    if (fault(FaultKind::kGarbage)) {
        return QueueGarbage(connection);
    }
    std::optional<controller::Answer> answer =
        fault(FaultKind::kRefuse) ? Refusal(state.request, results::kFailed)
                                  : methods_.Handle(state.request, state.ticket.expired);
    if (!answer) {
        // Set once, so wake-ups do not stretch the poll: with the default 10 s, a poll resumed at
        // 4 s that finds nothing is held until 10 s, not 14 s.
        if (!state.poll_deadline) {
            state.poll_deadline = HoldRegistry::Clock::now() + settings_.long_poll;
        }
        // Only GetChangedFeature can come back without an answer, so this asks that method again.
        // Poke runs the test with the registry's mutex held; it must not call into the registry.
        auto ready = [this, &state] { return methods_.Handle(state.request, false).has_value(); };
        if (holds_.Hold(connection, state.ticket, state.poll_deadline, state.request.connection_id,
                        ready)) {
            return MHD_YES;
        }
        if (state.ticket.shutting_down) {
            return MHD_NO;
        }
        // Hold also refuses when a change arrived after the first look. Passing true makes sure of
        // an answer this time, even if the change can no longer be seen.
        answer = methods_.Handle(state.request, true);
    }
    if (fault(FaultKind::kWrongMethod)) {
        answer->method = !state.fault->arg.empty()          ? state.fault->arg
                         : state.request.method == "Browse" ? "Connect"
                                                            : "Browse";
    }
    const std::string body = Utf8ToUtf16Le(Render(*answer));
    if (fault(FaultKind::kReset)) {
        return QueueCut(connection, body);
    }
    return Queue(connection, MHD_HTTP_OK, body, "text/xml");
}

int HttpServer::Control(MHD_Connection* connection, const char* method, RequestState& state) {
    // Checked before the handler, so a peer from elsewhere gets 403 whether or not a control page
    // is set.
    if (!IsLoopback(PeerOf(connection))) {
        return Queue(connection, MHD_HTTP_FORBIDDEN, "{\"ok\":false,\"error\":\"loopback only\"}",
                     "application/json");
    }
    if (!control_) {
        return QueueNotFound(connection);
    }
    auto [status, text] = control_(method, state.body);
    return Queue(connection, status, text, "application/json");
}

}  // namespace controller
