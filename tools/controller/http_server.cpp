#include "http_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "responses.h"
#include "utf16.h"

namespace controller {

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

constexpr size_t kMaxBody = 4 << 20;
std::string Numeric(const sockaddr* address, socklen_t size) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (getnameinfo(address, size, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    std::string text = host;
    if (address->sa_family == AF_INET6) {
        text.insert(text.begin(), '[');
        text.push_back(']');
    }
    text.append(":").append(port);
    return text;
}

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

bool IsLoopback(MHD_Connection* connection) {
    const sockaddr* peer = PeerOf(connection);
    if (peer == nullptr) {
        return false;
    }
    if (peer->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(peer);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(peer);
    return peer->sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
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

void* OnUri(void*, const char* uri, MHD_Connection*) {
    auto* state = new RequestState;
    state->target = uri == nullptr ? "" : uri;
    return state;
}

void OnCompletedThunk(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    static_cast<HttpServer*>(cls)->OnCompleted(static_cast<RequestState*>(*state));
    *state = nullptr;
}

int OpenSocket(const sockaddr_storage& address, socklen_t size, std::string& error) {
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Port reuse lets a stopped listener come back while its old socket is still open.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 || listen(fd, 4096) != 0) {
        error = std::string("cannot listen: ") + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

in_port_t& PortField(sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(address).sin_port;
}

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
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(settings_.port);
    if (getaddrinfo(settings_.bind.c_str(), port.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        error = "cannot resolve --bind " + settings_.bind;
        return false;
    }
    std::memcpy(&address_, found->ai_addr, found->ai_addrlen);
    address_size_ = found->ai_addrlen;
    freeaddrinfo(found);
    std::lock_guard lock(mutex_);
    return Listen(error);
}

bool HttpServer::Listen(std::string& error) {
    if (listening_) {
        return true;
    }
    const int fd = OpenSocket(address_, address_size_, error);
    if (fd < 0) {
        return false;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    // The port chosen for --port 0 stays the port of every later listener.
    PortField(address_) = PortField(bound);
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
        nullptr, &OnRequestThunk, this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE,
        settings_.threads, MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit(),
        MHD_OPTION_URI_LOG_CALLBACK, &OnUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
        &OnCompletedThunk, this, MHD_OPTION_END);
    if (daemon == nullptr) {
        error = "cannot start the HTTP server";
        close(fd);
        return false;
    }
    daemons_.push_back(daemon);
    sockets_.push_back(fd);
    listening_ = true;
    return true;
}

void HttpServer::StopListening() {
    std::lock_guard lock(mutex_);
    if (!listening_) {
        return;
    }
    // The old daemon keeps serving what it accepted; new connections are refused.
    const MHD_socket fd = MHD_quiesce_daemon(daemons_.back());
    if (fd != MHD_INVALID_SOCKET) {
        shutdown(fd, SHUT_RDWR);
    }
    listening_ = false;
}

bool HttpServer::Listening() const {
    std::lock_guard lock(mutex_);
    return listening_;
}

void HttpServer::Stop() {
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

std::string HttpServer::Address() const {
    return Numeric(reinterpret_cast<const sockaddr*>(&address_), address_size_);
}

void HttpServer::ApplyServerFault(const Fault& fault) {
    if (fault.kind == FaultKind::kExitAfter) {
        exit_at_ = static_cast<int64_t>(answered_) + fault.Number();
        return;
    }
    // Off the calling thread: the control page asks from inside a handler of this daemon.
    scheduler_.After(std::chrono::milliseconds(0), [this] { StopListening(); });
    if (fault.Number() > 0) {
        ListenAgainAfter(std::chrono::milliseconds(fault.Number()));
    }
}

void HttpServer::ClearServerFaults() {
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
    if (state->delaying) {
        state->delaying = false;
        state->ticket.expired = false;
    }
    return Answer(connection, *state);
}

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
    if (std::strcmp(url, "/control") == 0) {
        return Control(connection, method, state);
    }
    state.request = ParseRequest(state.body);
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
        return holds_.Hold(connection, state.ticket, deadline, {}) ? MHD_YES : MHD_NO;
    }
    return Answer(connection, state);
}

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
        if (!state.poll_deadline) {
            state.poll_deadline = HoldRegistry::Clock::now() + settings_.long_poll;
        }
        auto ready = [this, &state] { return methods_.Handle(state.request, false).has_value(); };
        if (holds_.Hold(connection, state.ticket, state.poll_deadline, ready)) {
            return MHD_YES;
        }
        if (state.ticket.shutting_down) {
            return MHD_NO;
        }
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
    if (!IsLoopback(connection)) {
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
