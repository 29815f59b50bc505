#include "metrics_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <stdexcept>

namespace sorvik::gateway {
namespace {

MHD_Result Answer(void* context, MHD_Connection* connection, const char*, const char* method,
                  const char*, const char*, size_t*, void**) {
    const auto& text = *static_cast<std::function<std::string()>*>(context);
    const bool get = std::string(method) == "GET";
    const std::string body = get ? text() : "only GET\n";
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", "text/plain; version=0.0.4");
    const MHD_Result result =
        MHD_queue_response(connection, get ? MHD_HTTP_OK : MHD_HTTP_METHOD_NOT_ALLOWED, response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

CMetricsServer::CMetricsServer(std::uint16_t port, std::function<std::string()> text)
    : m_text(std::move(text)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD, port, nullptr, nullptr, &Answer,
                                &m_text, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_END);
    if (!m_daemon)
        throw std::runtime_error("cannot serve metrics on 127.0.0.1:" + std::to_string(port));
}

CMetricsServer::~CMetricsServer() {
    MHD_stop_daemon(m_daemon);
}

}  // namespace sorvik::gateway
