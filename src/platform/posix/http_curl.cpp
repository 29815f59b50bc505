// The channel's HTTP client on libcurl. One easy handle per connection, reused by its requests;
// its transfers run on the process's shared multi handles (http_transfers.h), so that the
// response body reaches the caller's reads as it arrives and an idle connection holds no
// descriptor.
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "platform/http.h"
#include "platform/posix/http_answer.h"
#include "platform/posix/http_gate.h"
#include "platform/posix/http_transfers.h"
#include "platform/posix/utf8.h"

using sorvik::http::Clock;

struct CHttpSession {
    std::string userAgent;
    bool direct;
};

struct CHttpConnection {
    CURL* easy = nullptr;
    std::string origin;  // "http://host:port", the part of every URL before the object
    std::string server;  // the connection gate's name for host and port
    std::string headerKey;
    curl_slist* headers = nullptr;   // kept while the requests send the same lines
    CHttpRequest* active = nullptr;  // the request whose transfer is running
    CHttpPeerLimits peer;            // of the exchange under way, for its socket's options
};

struct CHttpRequest {
    explicit CHttpRequest(CHttpConnection* owner) : connection(owner), exchange(owner->easy) {}

    CHttpConnection* connection;
    std::string verb, url, referrer, accept;
    long version = CURL_HTTP_VERSION_NONE;
    // The exchange under way; what the callbacks write is read under the exchange's lock.
    sorvik::http::CExchange exchange;
    bool gateHeld = false;
    bool headersDone = false;
    sorvik::http::CBodyBuffer body;
    Clock::time_point deadline;  // of the call under way
};

namespace {

// A handle that a maker still holds: closed again when the maker runs short of memory before
// it hands the handle out.
struct CCloser {
    template <class Handle>
    void operator()(Handle* handle) const {
        HttpClose(handle);
    }
};
template <class Handle>
using Closing = std::unique_ptr<Handle, CCloser>;

std::string ToUtf8(LPCOLESTR text) {
    return text != nullptr ? sorvik::utf8::FromUtf16(text) : "";
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    return sorvik::http::Guarded<size_t>(0, [&] {
        CHttpRequest* request = static_cast<CHttpConnection*>(user)->active;
        long status = 0;
        curl_easy_getinfo(request->connection->easy, CURLINFO_RESPONSE_CODE, &status);
        if (sorvik::http::EndsFinalHeaders({data, n}, status)) {
            request->headersDone = true;
            request->exchange.Touched();
        }
        return n;
    });
}

// Short of memory, the transfer fails.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    return sorvik::http::Guarded<size_t>(0, [&] {
        CHttpRequest* request = static_cast<CHttpConnection*>(user)->active;
        const bool kept = request->body.Take(data, n);
        request->exchange.Touched();
        return kept ? n : 0;
    });
}

// The probe count and the limit on unacknowledged data have no options of libcurl's. The limit
// is the probes' whole window, so that a request or an answer stuck on a dead link ends as soon
// as an idle connection would; without probes the system's own rules hold for both. A socket
// that refuses them still works, with the system's numbers.
int OnSocketOpened(void* user, curl_socket_t socket, curlsocktype purpose) {
    return sorvik::http::Guarded<int>(CURL_SOCKOPT_ERROR, [&] {
        const CHttpPeerLimits& peer = static_cast<CHttpConnection*>(user)->peer;
        if (purpose != CURLSOCKTYPE_IPCXN || peer.keepAliveIdle == 0)
            return CURL_SOCKOPT_OK;
        const int probes = static_cast<int>(std::min<DWORD>(peer.keepAliveProbes, INT_MAX));
        const uint64_t window = 1000 * (uint64_t{peer.keepAliveIdle} +
                                        uint64_t{peer.keepAliveInterval} * peer.keepAliveProbes);
        const auto limit = static_cast<unsigned>(std::min<uint64_t>(window, UINT_MAX));
        setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
        setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
        return CURL_SOCKOPT_OK;
    });
}

// Every exchange takes the limits of its own call: the settings may have changed since the last.
void ApplyPeerLimits(CHttpConnection* connection, const CHttpPeerLimits& peer) {
    connection->peer = peer;
    CURL* easy = connection->easy;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(peer.connectTimeout));
    const bool probes = peer.keepAliveIdle > 0;
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, probes ? 1L : 0L);
    if (probes) {
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(peer.keepAliveIdle));
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(peer.keepAliveInterval));
    }
}

// The peer said nothing at all: a connect that libcurl's limit ended before the call's own
// (which ends a connect only because the call ran out of time), a connection that the probes
// or the limit on unacknowledged data ended, or no route to the host. A refusal or a reset is
// an answer.
bool PeerSilent(const CHttpRequest* request) {
    CURL* easy = request->connection->easy;
    const CURLcode result = request->exchange.Result();
    if (result == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        return Clock::now() < request->deadline &&
               curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK &&
               connected == 0;
    }
    if (result != CURLE_COULDNT_CONNECT && result != CURLE_RECV_ERROR && result != CURLE_SEND_ERROR)
        return false;
    long error = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
    return error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH;
}

// Ends the transfer if it still runs, and gives its connection back.
void Detach(CHttpRequest* request) {
    request->exchange.Stop(CURLE_OK);
    if (!request->gateHeld)
        return;
    CHttpConnection* connection = request->connection;
    sorvik::http::ReleaseConnection(connection->server);
    request->gateHeld = false;
    connection->active = nullptr;
}

// Waits until reached() holds, the transfer ends (its connection then goes back) or the call's
// deadline passes. Returns what reached() says.
bool Drive(CHttpRequest* request, bool (*reached)(const CHttpRequest*)) {
    const bool done = request->exchange.WaitUntil([request, reached] { return reached(request); },
                                                  [request] { return request->deadline; });
    if (!request->exchange.Running())
        Detach(request);
    return done;
}

// The cached header list, rebuilt only when a request sends other lines.
curl_slist* HeaderList(CHttpConnection* connection, const std::string& accept,
                       const std::string& lines) {
    std::string key = accept + '\n' + lines;
    if (connection->headers != nullptr && key == connection->headerKey)
        return connection->headers;
    curl_slist_free_all(connection->headers);
    connection->headers = nullptr;
    if (!accept.empty())
        connection->headers = curl_slist_append(nullptr, accept.c_str());
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find("\r\n", start);
        if (end == std::string::npos)
            end = lines.size();
        if (end > start) {
            connection->headers =
                curl_slist_append(connection->headers, lines.substr(start, end - start).c_str());
        }
        start = end + 2;
    }
    connection->headerKey = std::move(key);
    return connection->headers;
}

// libcurl counts the bytes the socket took: the request's (headers and any body sent with them)
// and the body's alone. A server cannot act on a request it did not get whole; a count that
// cannot be read leaves that unsure, so the request counts as sent.
bool WrittenWhole(CURL* easy, DWORD bodyLength) {
    long requestBytes = 0;
    curl_off_t bodyBytes = 0;
    if (curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &bodyBytes) != CURLE_OK)
        return true;
    return requestBytes > 0 && bodyBytes >= static_cast<curl_off_t>(bodyLength);
}

bool HeadersDone(const CHttpRequest* request) {
    return request->headersDone;
}
bool BufferFull(const CHttpRequest* request) {
    return request->body.Full();
}

}  // namespace

CHttpSession* HttpOpenSession(LPCOLESTR userAgent, EHttpAccess access) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready)
        return nullptr;
    return new CHttpSession{ToUtf8(userAgent), access == EHttpAccess::kDirect};
}

CHttpConnection* HttpConnect(CHttpSession* session, LPCOLESTR host, USHORT port) {
    if (session == nullptr)
        return nullptr;
    Closing<CHttpConnection> connection(new CHttpConnection);
    connection->easy = curl_easy_init();
    if (connection->easy == nullptr)
        return nullptr;
    std::string name = ToUtf8(host);
    const bool literalV6 = name.find(':') != std::string::npos;
    connection->origin =
        "http://" + (literalV6 ? "[" + name + "]" : name) + ":" + std::to_string(port);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    connection->server = name + ":" + std::to_string(port);
    CURL* easy = connection->easy;
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session->userAgent.c_str());
    if (session->direct)
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // HTTP/1.0 servers close after each answer; a socket kept for reuse would only sit idle.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, connection.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, connection.get());
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, OnSocketOpened);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, connection.get());
    return connection.release();
}

// The flags ask WinINet not to cache the answer; curl keeps no cache.
CHttpRequest* HttpCreateRequest(CHttpConnection* connection, LPCOLESTR verb, LPCOLESTR object,
                                LPCOLESTR version, LPCOLESTR referrer, const LPCOLESTR* acceptTypes,
                                DWORD) {
    if (connection == nullptr)
        return nullptr;
    Closing<CHttpRequest> request(new CHttpRequest(connection));
    request->verb = ToUtf8(verb);
    request->url = connection->origin + ToUtf8(object);
    request->referrer = ToUtf8(referrer);
    const std::string versionText = ToUtf8(version);
    request->version = versionText == "HTTP/1.0"   ? CURL_HTTP_VERSION_1_0
                       : versionText == "HTTP/1.1" ? CURL_HTTP_VERSION_1_1
                                                   : CURL_HTTP_VERSION_NONE;
    for (const LPCOLESTR* type = acceptTypes; type != nullptr && *type != nullptr; ++type) {
        request->accept += request->accept.empty() ? "Accept: " : ", ";
        request->accept += ToUtf8(*type);
    }
    return request.release();
}

EHttpSend HttpSend(CHttpRequest* request, LPCOLESTR headers, DWORD headersLength, const void* body,
                   DWORD bodyLength, DWORD receiveTimeout, const CHttpPeerLimits& peer) {
    CHttpConnection* connection = request->connection;
    Detach(request);
    if (connection->active != nullptr)
        return EHttpSend::kNotSent;
    CURL* easy = connection->easy;
    curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, request->version);
    curl_easy_setopt(easy, CURLOPT_REFERER,
                     request->referrer.empty() ? nullptr : request->referrer.c_str());
    curl_easy_setopt(
        easy, CURLOPT_HTTPHEADER,
        HeaderList(connection, request->accept, sorvik::utf8::FromUtf16({headers, headersLength})));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, bodyLength > 0 ? body : "");
    ApplyPeerLimits(connection, peer);
    request->headersDone = false;
    request->body.Clear();
    request->deadline = Clock::now() + std::chrono::milliseconds(receiveTimeout);
    if (!sorvik::http::AcquireConnection(connection->server, request->deadline))
        return EHttpSend::kNotSent;
    request->gateHeld = true;
    connection->active = request;
    if (!request->exchange.Start()) {
        Detach(request);
        return EHttpSend::kNotSent;
    }
    if (Drive(request, HeadersDone))
        return EHttpSend::kAnswered;
    Detach(request);
    if (PeerSilent(request))
        return EHttpSend::kUnreachable;
    return WrittenWhole(easy, bodyLength) ? EHttpSend::kUnanswered : EHttpSend::kNotSent;
}

bool HttpReadResponse(CHttpRequest* request, void* buffer, DWORD size, DWORD* bytesRead,
                      DWORD receiveTimeout) {
    request->exchange.Locked([&] { request->body.BeginRead(static_cast<char*>(buffer), size); });
    request->deadline = Clock::now() + std::chrono::milliseconds(receiveTimeout);
    Drive(request, BufferFull);
    bool ok = false;
    request->exchange.Locked([&] {
        *bytesRead = static_cast<DWORD>(request->body.EndRead());
        ok = request->exchange.Result() == CURLE_OK;
    });
    return ok;
}

void HttpClose(CHttpRequest* request) {
    if (request == nullptr)
        return;
    Detach(request);
    delete request;
}

void HttpClose(CHttpConnection* connection) {
    if (connection == nullptr)
        return;
    if (connection->active != nullptr)
        Detach(connection->active);
    if (connection->easy != nullptr)
        curl_easy_cleanup(connection->easy);
    curl_slist_free_all(connection->headers);
    delete connection;
}

void HttpClose(CHttpSession* session) {
    delete session;
}

void GoOnline(CHttpOfflineMode&) {}

void RestoreOffline(CHttpOfflineMode&) {}
