/*
 * Binds the listening socket, starts the HTTP daemon on it and turns accepted calls into JSON
 * answers. Execute passes each call to the controllers, maps their Error to a 422 and keeps the
 * cap watch in step with watches and unwatches. The constructor needs the socket's real port
 * before it builds the request rules, and starts the daemon last; the destructor ends the hub,
 * workers and streams before the daemon.
 */
#include "explorer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sorvik/hint.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <random>
#include <stdexcept>

#include "http_callbacks.h"

namespace sorvik::explorer {
namespace {

// Descriptors kept for what is not a connection: the module's sockets, files, the daemon's own.
constexpr rlim_t kSpareDescriptors = 256;
// An operation names a path and a feature; no answer repeats more of it.
constexpr size_t kOperationLimit = 2 * kFieldLimit + 64;

// Four 32-bit draws of eight hex digits each make 32 characters; the ninth byte of part holds the
// terminating NUL.
std::string RandomToken() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", random());
        token += part;
    }
    return token;
}

// The shape of the gateway's and the CLI's refusals: the code's number and its name.
CResponse FromError(const Error& e) {
    nlohmann::json refusal = {{"code", e.code().value()},
                              {"name", e.Name()},
                              {"text", e.code().message()},
                              {"operation", std::string(e.Operation()).substr(0, kOperationLimit)}};
    if (const std::string hint = FailureHint(e); !hint.empty())
        refusal["hint"] = hint;
    return Json(422, refusal);
}

// With a soft limit of 1024 this gives 768, with 65536 the cap of 8192. When the limit is
// unreadable or at most 512, the per-address limit is used instead.
unsigned ConnectionLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= 2 * kSpareDescriptors)
        return CExplorerServer::kPerAddressLimit;
    return static_cast<unsigned>(
        std::min<rlim_t>(CExplorerServer::kConnectionLimit, limit.rlim_cur - kSpareDescriptors));
}

}  // namespace

bool IsLoopback(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return address == "::1" || address == "localhost";
}

// ConnectionLimit reads the soft limit when the server is constructed, so raising it has an effect
// there only if done before.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

CListenSocket::CListenSocket(const CServerOptions& options) {
    if (!IsLoopback(options.bind) && !options.allowRemote)
        throw std::runtime_error("binding to " + options.bind +
                                 " lets others reach the explorer: give --allow-remote");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    // "::1" and "localhost" pass the loopback check above but end here, as only dotted IPv4 is
    // parsed.
    if (inet_pton(AF_INET, options.bind.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + options.bind);
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    socklen_t size = sizeof address;
    // The order matters: getsockname comes after bind and overwrites address, so that a requested
    // port 0 is replaced by the one the system chose.
    if (m_fd < 0 || setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_fd, SOMAXCONN) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor must be closed
        // here.
        if (m_fd >= 0)
            close(m_fd);
        throw std::runtime_error("cannot listen on " + options.bind + ":" +
                                 std::to_string(options.port));
    }
    m_port = ntohs(address.sin_port);
}

CListenSocket::~CListenSocket() {
    // After Release the descriptor is -1 and belongs to the daemon; closing it here too could hit
    // an unrelated descriptor that reuses the number.
    if (m_fd >= 0)
        close(m_fd);
}

CExplorerServer::CExplorerServer(CControllers& controllers, CEventHub& events,
                                 const CServerOptions& options)
    : m_controllers(controllers),
      m_events(events),
      m_bind(options.bind),
      m_listen(options),
      m_port(m_listen.Port()),
      m_rules(options.bind, m_port, RandomToken()),
      m_workers(kWorkerCount, kWaitingCalls),
      m_streams(events) {
    // The daemon receives this object, so it starts only once every other member is built.
    m_daemon = StartDaemon(*this, m_listen, ConnectionLimit());
    if (!m_daemon)
        throw std::runtime_error("cannot serve on " + options.bind + ":" + std::to_string(m_port));
}

// The calls still running answer first, then the streams end: the daemon may stop only with
// no connection suspended.
CExplorerServer::~CExplorerServer() {
    // Closing the hub first makes waits in WaitPast return at once instead of running to their
    // bound.
    m_events.Close();
    m_workers.Stop();
    m_streams.Stop();
    StopDaemon(m_daemon);
}

std::string CExplorerServer::Url() const {
    return "http://" + m_bind + ":" + std::to_string(m_port) + "/?token=" + Token();
}

CResponse CExplorerServer::Execute(const CCall& call) const {
    try {
        switch (call.kind) {
            case ECall::kList:
                return Json(200, m_controllers.List(call.hosts, call.discover));
            case ECall::kFeatures:
                return Json(200, m_controllers.Features(call.path));
            case ECall::kRead:
                return Json(200, m_controllers.Read(call.path, call.feature, call.attributes));
            case ECall::kSet:
                m_controllers.Write(call.path, call.feature, call.attributes);
                return Json(200, {{"written", true}});
            case ECall::kWatch:
                // A watch that the controller refuses throws before the cap watch counts it.
                m_controllers.Watch(call.path, call.feature);
                if (const auto warning = m_capWatch.Watched(call.path, call.feature))
                    std::cerr << "sorvik-explorer: " + *warning + "\n";
                return Json(200, {{"watched", true}});
            case ECall::kUnwatch: {
                const bool was = m_controllers.Unwatch(call.path, call.feature);
                // This runs even when nothing was watched; erasing an absent pair changes nothing.
                m_capWatch.Unwatched(call.path, call.feature);
                return Json(200, {{"watched", false}, {"was", was}});
            }
            // An event stream is not a call into the controllers, so it leaves the switch and gets
            // the 404 below.
            case ECall::kEvents:
                break;
        }
    } catch (const Error& e) {
        return FromError(e);
    }
    return Refused(404, "no such API");
}

}  // namespace sorvik::explorer
