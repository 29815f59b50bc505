/*
 * Runs the explorer's HTTP exchange on libmicrohttpd's polling thread. Begin allocates the state
 * of a request, Answer passes each later callback to Step, and Completed deletes the state. Step
 * has the head admitted, gathers the body, has the rules judge the whole, and then queues an
 * answer, opens an event stream or hands the call to a worker. The worker writes its answer into
 * the shared CHttpExchange while the connection is suspended, then resumes it, and the next
 * callback sends that answer.
 */
#include "http_callbacks.h"

#include <microhttpd.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "explorer_server.h"

namespace sorvik::explorer {
namespace {

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// One request from its first line to its end. A call handed to a worker leaves its answer
// here and resumes the connection; the handler, called again, sends it.
struct CHttpExchange {
    std::string target;
    std::string body;
    bool admitted = false;
    bool tooLarge = false;
    bool handedOff = false;
    CResponse answer;
};

// Rethrows the exception being handled to find its type, so it may be called only from inside a
// catch block; elsewhere the bare throw would end the program.
void LogFailure(const char* where) {
    try {
        throw;
    } catch (const std::exception& e) {
        std::cerr << "sorvik-explorer: " << where << ": " << e.what() << "\n";
    } catch (...) {
        std::cerr << "sorvik-explorer: " << where << " failed\n";
    }
}

std::string Header(MHD_Connection* connection, MHD_ValueKind kind, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, kind, name);
    return value ? value : "";
}

CWebRequest Head(MHD_Connection* connection, const char* method, const CHttpExchange& pending) {
    CWebRequest request;
    request.method = method;
    request.target = pending.target;
    request.host = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    request.cookie = Header(connection, MHD_COOKIE_KIND, kCookieName);
    request.contentType = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    const std::string length = Header(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // An absent header reads as "" and so as 0. A chunked body therefore passes the check of the
    // head, and the running count in Step bounds it instead.
    request.declaredLength = std::strtoull(length.c_str(), nullptr, 10);
    return request;
}

void AddHeaders(MHD_Response* response, const std::string& contentType) {
    MHD_add_response_header(response, "Content-Type", contentType.c_str());
    MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Cache-Control", "no-store");
}

MHD_Result Queue(MHD_Connection* connection, const CResponse& r) {
    // The bytes are copied because r is often a temporary, while libmicrohttpd sends the response
    // after this function has returned.
    MHD_Response* response = MHD_create_response_from_buffer(
        r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    AddHeaders(response, r.contentType);
    if (!r.setCookie.empty())
        MHD_add_response_header(response, "Set-Cookie", r.setCookie.c_str());
    if (r.close)
        MHD_add_response_header(response, "Connection", "close");
    const MHD_Result result = MHD_queue_response(connection, r.status, response);
    // Drops only this function's reference; a queued response keeps its own until it has been
    // sent.
    MHD_destroy_response(response);
    return result;
}

ssize_t ReadStream(void* context, uint64_t, char* buffer, size_t size) noexcept {
    auto& stream = *static_cast<CStream*>(context);
    try {
        return stream.owner.Read(stream, buffer, size);
    } catch (...) {
        LogFailure("an event stream");
        // Breaks the connection off, so that the browser does not take the failure for a regular
        // end of the stream.
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
}

void FreeStream(void* context) noexcept {
    auto* stream = static_cast<CStream*>(context);
    try {
        stream->owner.Close(stream);
    } catch (...) {
        LogFailure("closing an event stream");
    }
}

MHD_Result OpenStream(CExplorerServer& server, MHD_Connection* connection) {
    CStream* stream = server.Streams().Open(connection);
    if (!stream) {
        return Queue(connection, Refused(503, "at most " + std::to_string(CStreams::kLimit) +
                                                  " event streams are open at once"));
    }
    // The size is unknown because the stream has no set end. From here on the response owns the
    // stream: FreeStream runs when its last reference goes, which is at the destroy below if
    // queueing failed.
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, &ReadStream, stream, &FreeStream);
    // Without a response nothing would ever call FreeStream, so the stream is closed by hand and
    // gives back its place under kLimit.
    if (!response) {
        server.Streams().Close(stream);
        return MHD_NO;
    }
    AddHeaders(response, "text/event-stream");
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

// The connection waits suspended until the worker has left the answer; when no worker takes
// the call, the answer is a 503 at once.
MHD_Result HandOff(CExplorerServer& server, MHD_Connection* connection, CHttpExchange& pending,
                   CCall call) {
    pending.handedOff = true;
    // Suspending comes before Submit: a worker may finish at once, and its resume must find the
    // connection already suspended.
    MHD_suspend_connection(connection);
    bool taken = false;
    try {
        // The reference to pending stays valid in the worker, since a suspended connection is not
        // completed and its state not deleted until it is resumed.
        taken = server.Workers().Submit(
            [&server, connection, &pending, call = std::move(call)](bool run) noexcept {
                try {
                    pending.answer =
                        run ? server.Execute(call) : Refused(503, "the explorer is stopping");
                } catch (...) {
                    LogFailure("a call");
                    pending.answer = Refused(500, "the call failed");
                }
                // Comes last: once resumed, the daemon's thread may read the answer and delete the
                // exchange, so neither may be touched after this.
                MHD_resume_connection(connection);
            });
    } catch (...) {
        LogFailure("handing off a call");
    }
    // Also reached when Submit threw. No worker is then expected to resume the connection, so it
    // is done here, after the answer is in place.
    if (!taken) {
        pending.answer = Refused(503, "too many calls wait for the controllers");
        MHD_resume_connection(connection);
    }
    return MHD_YES;
}

// The head is judged before the body is read; the body is kept only up to its bound.
MHD_Result Step(CExplorerServer& server, MHD_Connection* connection, const char* method,
                const char* upload, size_t* uploadSize, CHttpExchange& pending) {
    // Tested first, because the resumed request comes back with no upload data and would otherwise
    // be judged again, with a body that was already moved away.
    if (pending.handedOff)
        return Queue(connection, pending.answer);
    // The first call brings only the head. A refusal queued now spares reading the body; MHD_YES
    // without an answer asks for the rest.
    if (!pending.admitted) {
        pending.admitted = true;
        const std::optional<CResponse> refusal =
            server.Rules().Admit(Head(connection, method, pending));
        return refusal ? Queue(connection, *refusal) : MHD_YES;
    }
    if (*uploadSize != 0) {
        // The flag sticks, since the body is emptied once it is set and a later small piece would
        // seem to fit again. Were the bound 100, a piece of 20 after 90 bytes makes 110: the 90
        // are dropped and so is all that follows.
        pending.tooLarge = pending.tooLarge || pending.body.size() + *uploadSize > kBodyLimit;
        if (!pending.tooLarge)
            pending.body.append(upload, *uploadSize);
        else
            pending.body.clear();
        *uploadSize = 0;
        // The upload size was set to 0 to tell libmicrohttpd that the piece is used up, even if it
        // was dropped; otherwise the same bytes would be offered again.
        return MHD_YES;
    }
    if (pending.tooLarge)
        return Queue(connection, BodyTooLarge());
    CWebRequest request = Head(connection, method, pending);
    request.body = std::move(pending.body);
    CVerdict verdict = server.Rules().Judge(request);
    if (const CResponse* answer = std::get_if<CResponse>(&verdict))
        return Queue(connection, *answer);
    CCall& call = std::get<CCall>(verdict);
    if (call.kind == ECall::kEvents)
        return OpenStream(server, connection);
    return HandOff(server, connection, pending, std::move(call));
}

MHD_Result Answer(void* context, MHD_Connection* connection, const char*, const char* method,
                  const char*, const char* upload, size_t* uploadSize, void** state) noexcept {
    auto* pending = static_cast<CHttpExchange*>(*state);
    // The state is what Begin returned, so it is null when the allocation failed; MHD_NO then
    // closes the connection.
    if (!pending)
        return MHD_NO;
    try {
        return Step(*static_cast<CExplorerServer*>(context), connection, method, upload, uploadSize,
                    *pending);
    } catch (...) {
        LogFailure("a request");
    }
    // An answer may not be queued while the body comes in.
    try {
        if (*uploadSize == 0 && !pending->handedOff)
            return Queue(connection, Refused(500, "the request failed"));
    } catch (...) {
        LogFailure("answering a failed request");
    }
    return MHD_NO;
}

// libmicrohttpd has unescaped the target it hands the handler, and cut it at an escaped NUL;
// the rules read it as it came.
void* Begin(void*, const char* uri, MHD_Connection*) noexcept {
    try {
        // Copies the target, since the judging in later callbacks still needs it.
        return new CHttpExchange{uri, {}, false, false, false, {}};
    } catch (...) {
        LogFailure("a new request");
        return nullptr;
    }
}

// Deleting a request's state throws nothing.
void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) noexcept {
    delete static_cast<CHttpExchange*>(*state);
    *state = nullptr;
}

}  // namespace

MHD_Daemon* StartDaemon(CExplorerServer& server, CListenSocket& socket, unsigned connectionLimit) {
    // MHD_ALLOW_SUSPEND_RESUME is what permits HandOff and the event streams to suspend. The port
    // of 0 is unused, as the listening socket is passed in, and the result of Begin becomes the
    // state given to Answer.
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Answer,
        &server, MHD_OPTION_LISTEN_SOCKET, socket.Fd(), MHD_OPTION_URI_LOG_CALLBACK, &Begin,
        nullptr, MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
        CExplorerServer::kIdleSeconds, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        CExplorerServer::kPerAddressLimit, MHD_OPTION_CONNECTION_LIMIT, connectionLimit,
        MHD_OPTION_END);
    // A started daemon closes the listening socket itself when it stops; after a failed start the
    // socket stays with the caller.
    if (daemon)
        socket.Release();
    return daemon;
}

void StopDaemon(MHD_Daemon* daemon) {
    // libmicrohttpd requires suspended connections to be resumed before this call: CStreams::Stop
    // does so for the streams, and HandOff or its worker for the calls.
    MHD_stop_daemon(daemon);
}

}  // namespace sorvik::explorer
