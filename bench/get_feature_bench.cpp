// One GetFeature through the component against sorvik-controller, beside the same HTTP/1.0 POST
// sent with plain libcurl and with a bare socket, so that the cost the component adds to the
// exchange shows as a ratio. Loopback only; the simulator is started and stopped here.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "connection/plc_connection.h"
#include "plc/plc.h"

extern char** environ;

namespace {

std::string Utf16Le(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

// The value of the first <tag> in an ASCII text.
std::string Field(const std::string& text, const std::string& tag) {
    const size_t start = text.find("<" + tag + ">");
    const size_t end = text.find("</" + tag + ">");
    if (start == std::string::npos || end == std::string::npos)
        return {};
    return text.substr(start + tag.size() + 2, end - start - tag.size() - 2);
}

// The body of an HTTP reply, UTF-16LE, as ASCII.
std::string BodyText(const std::string& reply) {
    const size_t start = reply.find("\r\n\r\n");
    std::string ascii;
    for (size_t i = start + 4; start != std::string::npos && i + 1 < reply.size(); i += 2) {
        ascii.push_back(reply[i]);
    }
    return ascii;
}

// A request exactly as the channel writes it, for the two plain clients.
std::string HttpRequest(uint16_t port, const std::string& body) {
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
class Simulator {
  public:
    Simulator() {
        if (!Start())
            return;
        m_store = "/tmp/sorvik-bench-" + std::to_string(getpid()) + ".reg";
        char port[16];
        std::snprintf(port, sizeof port, "%08x", m_port);
        std::ofstream(m_store) << "Windows Registry Editor Version 5.00\r\n\r\n"
                               << "[HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\"
                                  "Defaults]\r\n\"Port_New\"=dword:"
                               << port << "\r\n";
        setenv("SORVIK_REGISTRY", m_store.c_str(), 1);
        m_plc = std::make_unique<CIPlc>();
        OpenConnection();
        m_body = PlainBody();
    }
    ~Simulator() {
        if (m_connection != nullptr)
            m_connection->Release();
        m_plc.reset();
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_store.empty())
            std::remove(m_store.c_str());
    }

    bool Ready() const { return m_connection != nullptr && !m_body.empty(); }
    IFeature* Connection() const { return m_connection; }
    uint16_t Port() const { return m_port; }
    // The GetFeature request of a second connection, opened by the plain client itself.
    const std::string& Body() const { return m_body; }

  private:
    bool Start() {
        int out[2];
        if (::pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = SORVIK_CONTROLLER_PATH;
        char portOption[] = "--port";
        char zero[] = "0";
        char* argv[] = {program, portOption, zero, nullptr};
        const int spawned = posix_spawn(&m_pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (spawned == 0 && line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1)
            line.push_back(c);
        ::close(out[0]);
        const size_t colon = line.rfind(':');
        if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos)
            return false;
        m_port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
        return m_port != 0;
    }

    void OpenConnection() {
        CStringHolder path(OLESTR("127.0.0.1\\PLC_1\\Tavix"));
        VARIANT names;
        VARIANT attributes;
        VariantInit(&names);
        VariantInit(&attributes);
        LONG result = -1;
        m_plc->Connect(path.Get(), &m_connection, &names, &attributes, &result);
        VariantClear(&names);
        VariantClear(&attributes);
        if (result != 0 && m_connection != nullptr) {
            m_connection->Release();
            m_connection = nullptr;
        }
    }

    // The plain clients get a connection of their own, so that every exchange asks the
    // simulator for exactly what the component's does.
    std::string PlainBody() const {
        const std::string clientId = "bench-plain-client-0001";
        const std::string connect =
            "<Message><Header><ClientID>" + clientId +
            "</ClientID><Result></Result><Method>Connect</Method></Header><Body><PLC><Name>"
            "PLC_1</Name><Type>Tavix</Type></PLC></Body></Message>";
        const std::string reply =
            BodyText(ExchangeOverSocket(m_port, HttpRequest(m_port, Utf16Le(connect))));
        const std::string connectionId = Field(reply, "ConnectionID");
        if (connectionId.empty())
            return {};
        return Utf16Le("<Message><Header><ClientID>" + clientId + "</ClientID><ConnectionID>" +
                       connectionId +
                       "</ConnectionID><Result></Result><Method>GetFeature</Method></Header>"
                       "<Body><Feature><Name>LED</Name></Feature></Body></Message>");
    }

    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_store;
    std::unique_ptr<CIPlc> m_plc;
    IFeature* m_connection = nullptr;
    std::string m_body;
};

Simulator& TheSimulator() {
    static Simulator simulator;
    return simulator;
}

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
        VARIANT names;
        VARIANT values;
        VariantInit(&names);
        VariantInit(&values);
        LONG result = -1;
        connection->GetFeature(name.Get(), &names, &values, &result);
        if (result != 0)
            state.SkipWithError("GetFeature failed");
        VariantClear(&names);
        VariantClear(&values);
    }
}
BENCHMARK(BM_GetFeatureThroughComponent)->UseRealTime();

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_SamePostWithLibcurl(benchmark::State& state) {
    if (Skip(state))
        return;
    const Simulator& simulator = TheSimulator();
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
    const Simulator& simulator = TheSimulator();
    const std::string request = HttpRequest(simulator.Port(), simulator.Body());
    for (auto _ : state) {
        if (ExchangeOverSocket(simulator.Port(), request).empty())
            state.SkipWithError("socket exchange failed");
    }
}
BENCHMARK(BM_SamePostWithBareSocket)->UseRealTime();

}  // namespace
