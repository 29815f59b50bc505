// One GetFeature through the component against sorvik-controller, beside the same HTTP/1.0 POST
// sent with plain libcurl and with a bare socket, so that the cost the component adds to the
// exchange shows as a ratio. Loopback only; the simulator is started and stopped here.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "component_calls.h"
#include "connection/plc_connection.h"
#include "controller/messages.h"
#include "messaging/sorvik_app.h"
#include "plc/plc.h"
#include "support/controller_process.h"
#include "support/raw_http.h"
#include "support/temp_store.h"

using namespace sorvik::core;

namespace {

using sorvik::test::CControllerProcess;
using sorvik::test::CTempStore;
using sorvik::test::Field;
using sorvik::test::PortSettings;
using sorvik::test::PostMessage;
using sorvik::test::ToUtf16Le;

// A request exactly as the channel writes it, for the two plain clients.
std::string HttpRequest(uint16_t port, const std::string& body) {
    // Content-Length has to count bytes, and body.size() does, since the UTF-16 body is held as
    // raw bytes in a std::string, which does not stop at the zero bytes in it.
    return "POST /goform/Request? HTTP/1.0\r\nUser-Agent: Orvane Tavix Sorvik\r\nHost: 127.0.0.1:" +
           std::to_string(port) +
           "\r\nAccept: */*\r\nReferer: http://127.0.0.1:80\r\nContent-Type:/goform/Request?\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends request over a fresh connection and reads until the server closes; the answer's bytes.
std::string ExchangeOverSocket(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // The request has to go out in one send; a failed connect or a short count skips the reading
    // and leaves the reply empty, which the benchmark takes as failure. MSG_NOSIGNAL turns a
    // connection closed by the peer into an error return instead of a SIGPIPE that would end the
    // process.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[16384];
        ssize_t got = 0;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            reply.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return reply;
}

// sorvik-controller on a free loopback port, a settings store pointing at it, a PLC object and
// one open connection; all of it lives for the whole run.
class CConnectedSimulator {
  public:
    CConnectedSimulator() : m_store(PortSettings(m_sim.Port())) {
        if (!m_sim.Running())
            return;
        m_plc = std::make_unique<CIPlc>(TheApp());
        m_connection = sorvik::bench::Connect(*m_plc, u"127.0.0.1\\PLC_1\\Tavix");
        m_body = PlainBody();
    }
    ~CConnectedSimulator() {
        if (m_connection != nullptr)
            m_connection->Release();
        m_plc.reset();
    }

    // Both halves must have worked, the component's connection and the plain clients' own, or the
    // three results could not be compared.
    bool Ready() const { return m_connection != nullptr && !m_body.empty(); }
    IFeature* Connection() const { return m_connection; }
    uint16_t Port() const { return m_sim.Port(); }
    // The GetFeature request of a second connection, opened by the plain client itself.
    const std::string& Body() const { return m_body; }

  private:
    // The plain clients get a connection of their own, so that every exchange asks the
    // simulator for exactly what the component's does.
    std::string PlainBody() const {
        const std::string clientId = "bench-plain-client-0001";
        const std::string connect =
            "<Message><Header><ClientID>" + clientId +
            "</ClientID><Result></Result><Method>Connect</Method></Header><Body><PLC><Name>"
            "PLC_1</Name><Type>Tavix</Type></PLC></Body></Message>";
        const std::string connectionId =
            Field(PostMessage(Port(), connect).text, "ConnectionID").value_or("");
        // An empty body is the failure signal that Ready() looks for.
        if (connectionId.empty())
            return {};
        return ToUtf16Le("<Message><Header><ClientID>" + clientId + "</ClientID><ConnectionID>" +
                         connectionId +
                         "</ConnectionID><Result></Result><Method>GetFeature</Method></Header>"
                         "<Body><Feature><Name>LED</Name></Feature></Body></Message>");
    }

    CControllerProcess m_sim;
    CTempStore m_store;
    std::unique_ptr<CIPlc> m_plc;
    // An owned reference, given back in the destructor; Connection() lends it without adding one.
    IFeature* m_connection = nullptr;
    std::string m_body;
};

CConnectedSimulator& TheSimulator() {
    static CConnectedSimulator simulator;
    return simulator;
}

// True tells the caller to return at once, with the error already set on state.
bool Skip(benchmark::State& state) {
    if (TheSimulator().Ready())
        return false;
    state.SkipWithError("sorvik-controller did not start or refused the Connect");
    return true;
}

void BM_GetFeatureThroughComponent(benchmark::State& state) {
    if (Skip(state))
        return;
    IFeature* connection = TheSimulator().Connection();
    CStringHolder name(OLESTR("LED"));
    for (auto _ : state) {
        if (sorvik::bench::GetFeature(connection, name.Get()) != 0)
            state.SkipWithError("GetFeature failed");
    }
}
BENCHMARK(BM_GetFeatureThroughComponent)->UseRealTime();

// The write callback for libcurl, with user pointing at the answer string. It may run several
// times for one reply, hence the append, and returning anything but the full byte count would make
// libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_SamePostWithLibcurl(benchmark::State& state) {
    if (Skip(state))
        return;
    const CConnectedSimulator& simulator = TheSimulator();
    CURL* easy = curl_easy_init();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(simulator.Port()) + "/goform/Request?";
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: */*");
    headers = curl_slist_append(headers, "Content-Type:/goform/Request?");
    std::string answer;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Orvane Tavix Sorvik");
    curl_easy_setopt(easy, CURLOPT_REFERER, "http://127.0.0.1:80");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, simulator.Body().data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(simulator.Body().size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    for (auto _ : state) {
        answer.clear();
        if (curl_easy_perform(easy) != CURLE_OK || answer.empty())
            state.SkipWithError("libcurl exchange failed");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
}
BENCHMARK(BM_SamePostWithLibcurl)->UseRealTime();

void BM_SamePostWithBareSocket(benchmark::State& state) {
    if (Skip(state))
        return;
    const CConnectedSimulator& simulator = TheSimulator();
    const std::string request = HttpRequest(simulator.Port(), simulator.Body());
    for (auto _ : state) {
        if (ExchangeOverSocket(simulator.Port(), request).empty())
            state.SkipWithError("socket exchange failed");
    }
}
BENCHMARK(BM_SamePostWithBareSocket)->UseRealTime();

}  // namespace
