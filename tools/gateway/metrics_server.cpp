/*
 * Answers HTTP requests on the loopback address with a page made afresh each time. The constructor
 * starts a libmicrohttpd daemon, whose own thread calls Answer with a pointer to the stored text
 * function. PageFor turns that function's result or failure into a status and body, which Answer
 * hands to the library. The text function therefore runs on the daemon's thread, not on the one
 * that built the server.
 */
#include "metrics_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <stdexcept>

#include "log.h"

namespace sorvik::gateway {
namespace {

struct CPage {
    unsigned status;
    std::string body;
};

// Counters that cannot be read now (a queue that fails) are a server error, not a crash.
CPage PageFor(const std::function<std::string()>& text, const char* method) {
    // The path is not looked at: a GET of any path gets the counters, while even a HEAD gets 405.
    if (std::string_view(method) != "GET")
        return {MHD_HTTP_METHOD_NOT_ALLOWED, "only GET\n"};
    try {
        return {MHD_HTTP_OK, text()};
    } catch (const std::exception& e) {
        LogFailure("reading the metrics", e.what());
        return {MHD_HTTP_INTERNAL_SERVER_ERROR, "the counters cannot be read now\n"};
    }
}

// libmicrohttpd is C: nothing may escape into it.
MHD_Result Answer(void* context, MHD_Connection* connection, const char*, const char* method,
                  const char*, const char*, size_t*, void**) noexcept {
    try {
        const CPage page = PageFor(*static_cast<std::function<std::string()>*>(context), method);
        // The library may send the body after this function has returned and page is gone, hence
        // the copy.
        MHD_Response* response = MHD_create_response_from_buffer(
            page.body.size(), const_cast<char*>(page.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, "Content-Type", "text/plain; version=0.0.4");
        const MHD_Result result = MHD_queue_response(connection, page.status, response);
        // Drops only this function's reference; a queued response keeps the library's own until it
        // is sent.
        MHD_destroy_response(response);
        return result;
    } catch (const std::exception& e) {
        LogFailure("answering a metrics request", e.what());
    } catch (...) {
        LogFailure("answering a metrics request", "an unknown exception");
    }
    return MHD_NO;
}

}  // namespace

CMetricsServer::CMetricsServer(std::uint16_t port, std::function<std::string()> text)
    : m_text(std::move(text)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The daemon keeps the address of m_text, so the object must stay where it is.
    m_daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD, port, nullptr, nullptr, &Answer,
                                &m_text, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_END);
    if (!m_daemon)
        throw std::runtime_error("cannot serve metrics on 127.0.0.1:" + std::to_string(port));
}

CMetricsServer::~CMetricsServer() {
    // Waits for the daemon's thread to end, and runs before m_text is destroyed, so no request can
    // call a dead function.
    MHD_stop_daemon(m_daemon);
}

}  // namespace sorvik::gateway
