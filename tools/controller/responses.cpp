#include "responses.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "guarded.h"
#include "utf16.h"

namespace controller {
namespace {

constexpr const char* kHtml500 =
    "<html><head><title>500 Internal Server Error</title></head>"
    "<body><h1>Internal Server Error</h1><p>The form handler failed.</p></body></html>";
constexpr const char* kHtml404 =
    "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";
// Text before a "<" that never closes: no message tree in any reader.
constexpr const char* kGarbage = "garbage\x01<Message><Header";

struct CCutBody {
    std::string body;
    int socket;
};

ssize_t CutBodyPart(CCutBody& cut, uint64_t pos, char* buf, size_t max) {
    const size_t half = cut.body.size() / 2;
    if (pos < half) {
        const size_t n = std::min(max, half - static_cast<size_t>(pos));
        std::memcpy(buf, cut.body.data() + pos, n);
        return static_cast<ssize_t>(n);
    }
    // Asked again only once the first half has left. Dissolving the association sends a reset
    // at once, before libmicrohttpd's own orderly close could send a FIN.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    connect(cut.socket, &unspecified, sizeof unspecified);
    return MHD_CONTENT_READER_END_WITH_ERROR;
}

ssize_t ReadCutBody(void* cls, uint64_t pos, char* buf, size_t max) {
    return Guarded(
        "a cut answer", [&] { return CutBodyPart(*static_cast<CCutBody*>(cls), pos, buf, max); },
        [] { return static_cast<ssize_t>(MHD_CONTENT_READER_END_WITH_ERROR); });
}

}  // namespace

MHD_Result QueueMade(MHD_Connection* connection, unsigned status, MHD_Response* response,
                     const char* contentType) {
    MHD_set_response_options(response, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result Queue(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* contentType) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    return QueueMade(connection, status, response, contentType);
}

MHD_Result QueueNotFound(MHD_Connection* connection) {
    return Queue(connection, MHD_HTTP_NOT_FOUND, kHtml404, "text/html");
}

MHD_Result QueueServerError(MHD_Connection* connection) {
    return Queue(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, kHtml500, "text/html");
}

MHD_Result QueueGarbage(MHD_Connection* connection) {
    return Queue(connection, MHD_HTTP_OK, Utf8ToUtf16Le(kGarbage), "text/xml");
}

MHD_Result QueueCut(MHD_Connection* connection, const std::string& body) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto* cut = new CCutBody{body, info == nullptr ? -1 : info->connect_fd};
    MHD_Response* response = MHD_create_response_from_callback(
        body.size(), body.size() + 1, ReadCutBody, cut,
        [](void* cls) noexcept { delete static_cast<CCutBody*>(cls); });
    if (response == nullptr) {
        delete cut;
        return MHD_NO;
    }
    return QueueMade(connection, MHD_HTTP_OK, response, "text/xml");
}

}  // namespace controller
