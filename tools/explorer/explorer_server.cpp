#include "explorer_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

#include "web_files.h"

namespace sorvik::explorer {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCookie = "sorvik_explorer";
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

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

CResponse Json(int status, const nlohmann::json& body) {
    return {status, "application/json", body.dump() + "\n", {}};
}

CResponse Refused(int status, const std::string& why) {
    return Json(status, {{"error", why}});
}

CResponse FromError(const Error& e) {
    return Json(422,
                {{"code", e.Name()}, {"text", e.code().message()}, {"operation", e.Operation()}});
}

// Constant time, so that the token cannot be guessed a character at a time.
bool SameToken(const std::string& given, const std::string& token) {
    if (given.size() != token.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

std::string HostName(const std::string& host) {
    if (!host.empty() && host.front() == '[')
        return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.rfind(':'));
}

std::string QueryValue(const CRequest& request, const std::string& name) {
    const auto it = request.query.find(name);
    return it == request.query.end() ? std::string() : it->second;
}

Attributes AttributesOf(const nlohmann::json& object) {
    Attributes out;
    for (const auto& [name, value] : object.items())
        out.push_back({name, value.is_string() ? value.get<std::string>() : value.dump()});
    return out;
}

}  // namespace

bool IsLoopback(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return address == "::1" || address == "localhost";
}

bool CExplorerServer::HostAllowed(const std::string& host) const {
    const std::string name = HostName(host);
    const std::string port = host.substr(host.rfind(':') + 1);
    return (name == m_bind || name == "localhost") && port == std::to_string(m_port);
}

CResponse CExplorerServer::Handle(const CRequest& request) const {
    if (!HostAllowed(request.host))
        return Refused(421, "the Host is not this explorer's address");
    const std::string given = QueryValue(request, "token");
    if (!SameToken(given.empty() ? request.cookie : given, m_token))
        return Refused(403, "the token is missing or wrong: open the URL the explorer printed");
    if (request.path.starts_with("/api/"))
        return Api(request);
    if (request.method != "GET")
        return Refused(405, "only GET");
    const std::optional<CWebFile> file =
        FindWebFile(request.path == "/" ? "/index.html" : request.path);
    if (!file)
        return Refused(404, "no such page");
    CResponse response{200, std::string(file->contentType), std::string(file->content), {}};
    if (!given.empty())
        response.setCookie =
            std::string(kCookie) + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict";
    return response;
}

CResponse CExplorerServer::Api(const CRequest& request) const {
    const bool post = request.path == "/api/set" || request.path == "/api/watch" ||
                      request.path == "/api/unwatch";
    if (request.method != (post ? "POST" : "GET"))
        return Refused(405, post ? "a change is a POST" : "only GET");
    try {
        return post ? Command(request) : Query(request);
    } catch (const Error& e) {
        return FromError(e);
    }
}

CResponse CExplorerServer::Query(const CRequest& request) const {
    const std::string path = QueryValue(request, "path");
    if (request.path == "/api/controllers") {
        const std::string host = QueryValue(request, "host");
        return Json(200, m_controllers.List(host.empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{host},
                                            QueryValue(request, "discover") == "1"));
    }
    if (request.path == "/api/features")
        return Json(200, m_controllers.Features(path));
    if (request.path == "/api/attributes")
        return Json(200, m_controllers.Read(path, QueryValue(request, "feature")));
    if (request.path == "/api/events") {
        CResponse stream{200, "text/event-stream", {}, {}};
        stream.events = true;
        return stream;
    }
    return Refused(404, "no such API");
}

// The body is JSON, so that a form of another site cannot send it (that would need a
// preflight, which is never answered).
CResponse CExplorerServer::Command(const CRequest& request) const {
    if (!request.contentType.starts_with("application/json"))
        return Refused(415, "the body must be application/json");
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const bool set = request.path == "/api/set";
    if (!body.is_object() || !body.value("path", nlohmann::json()).is_string() ||
        !body.value("feature", nlohmann::json()).is_string() ||
        (set && !body.value("attributes", nlohmann::json()).is_object()))
        return Refused(400, set ? "a write is {path, feature, attributes: {name: value}}"
                                : "a watch is {path, feature}");
    const std::string path = body["path"];
    const std::string feature = body["feature"];
    if (set) {
        m_controllers.Write(path, feature, AttributesOf(body["attributes"]));
        return Json(200, {{"written", true}});
    }
    if (request.path == "/api/watch") {
        m_controllers.Watch(path, feature);
        return Json(200, {{"watched", true}});
    }
    return Json(200, {{"watched", false}, {"was", m_controllers.Unwatch(path, feature)}});
}

namespace {

struct CPending {
    std::string body;
};

MHD_Result CollectQuery(void* context, MHD_ValueKind, const char* key, const char* value) {
    (*static_cast<std::map<std::string, std::string>*>(context))[key] = value ? value : "";
    return MHD_YES;
}

std::string Header(MHD_Connection* connection, MHD_ValueKind kind, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, kind, name);
    return value ? value : "";
}

// One stream's place in the hub. A comment line every second finds a browser that went away.
struct CStream {
    CEventHub& hub;
    std::uint64_t next;
    std::string pending;
};

ssize_t ReadStream(void* context, uint64_t, char* buffer, size_t size) {
    auto& stream = *static_cast<CStream*>(context);
    if (stream.pending.empty()) {
        const std::optional<std::string> event = stream.hub.Wait(stream.next, 1s);
        if (stream.hub.Closed())
            return MHD_CONTENT_READER_END_OF_STREAM;
        stream.pending = event ? "data: " + *event + "\n\n" : ":\n\n";
    }
    const size_t n = std::min(size, stream.pending.size());
    std::memcpy(buffer, stream.pending.data(), n);
    stream.pending.erase(0, n);
    return static_cast<ssize_t>(n);
}

void FreeStream(void* context) {
    delete static_cast<CStream*>(context);
}

MHD_Response* MakeResponse(const CResponse& r, CEventHub& hub) {
    if (r.events) {
        return MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, &ReadStream,
                                                 new CStream{hub, hub.Next(), {}}, &FreeStream);
    }
    return MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()),
                                           MHD_RESPMEM_MUST_COPY);
}

MHD_Result Send(MHD_Connection* connection, const CResponse& r, CEventHub& hub) {
    MHD_Response* response = MakeResponse(r, hub);
    MHD_add_response_header(response, "Content-Type", r.contentType.c_str());
    MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    if (!r.setCookie.empty())
        MHD_add_response_header(response, "Set-Cookie", r.setCookie.c_str());
    const MHD_Result result = MHD_queue_response(connection, r.status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result Answer(void* context, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* upload, size_t* uploadSize, void** state) {
    if (*state == nullptr) {
        *state = new CPending;
        return MHD_YES;
    }
    auto* pending = static_cast<CPending*>(*state);
    if (*uploadSize != 0) {
        pending->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    CRequest request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectQuery, &request.query);
    request.host = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    request.cookie = Header(connection, MHD_COOKIE_KIND, kCookie);
    request.contentType = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    request.body = std::move(pending->body);
    const auto& server = *static_cast<const CExplorerServer*>(context);
    return Send(connection, server.Handle(request), server.Events());
}

void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<CPending*>(*state);
    *state = nullptr;
}

}  // namespace

CExplorerServer::CExplorerServer(CControllers& controllers, CEventHub& events,
                                 const CServerOptions& options)
    : m_controllers(controllers), m_events(events), m_bind(options.bind), m_token(RandomToken()) {
    if (!IsLoopback(options.bind) && !options.allowRemote)
        throw std::runtime_error("binding to " + options.bind +
                                 " lets others reach the explorer: give --allow-remote");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.bind.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + options.bind);
    m_daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD,
                                options.port, nullptr, nullptr, &Answer, this, MHD_OPTION_SOCK_ADDR,
                                &address, MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr,
                                MHD_OPTION_END);
    if (!m_daemon)
        throw std::runtime_error("cannot listen on " + options.bind + ":" +
                                 std::to_string(options.port));
    m_port = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
}

CExplorerServer::~CExplorerServer() {
    m_events.Close();
    MHD_stop_daemon(m_daemon);
}

std::string CExplorerServer::Url() const {
    return "http://" + m_bind + ":" + std::to_string(m_port) + "/?token=" + m_token;
}

}  // namespace sorvik::explorer
