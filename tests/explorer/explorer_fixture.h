// What the explorer's suites share: a simulator, the explorer's server on it in this process,
// raw HTTP to it, and an event stream read as it comes.
#pragma once

#include <gtest/gtest.h>
#include <sorvik/client.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "explorer_server.h"
#include "support/controller_process.h"
#include "support/raw_http.h"
#include "support/temp_store.h"
#include "support/wait.h"

namespace sorvik::test {

// Gives each test its own simulator, settings store and explorer server, all released with the
// fixture. One-off requests go through SendRaw and return a CHttpReply, whose body Body parses and
// Attribute searches. CEventStream instead keeps its socket open and gathers text over successive
// WaitFor calls.
inline constexpr const char* kPath = "127.0.0.1\\\\PLC_1\\\\Tavix";  // as JSON writes it

using namespace std::chrono_literals;

// An open event stream: the request is sent at once, the text read as it comes.
class CEventStream {
  public:
    // A failed connect or send is not reported here: m_connected stays false and every WaitFor
    // returns false at once.
    CEventStream(uint16_t port, const std::string& request) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // 200 ms for each receive, so that a silent stream still lets WaitFor look at its
        // deadline.
        const timeval timeout{0, 200000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            m_connected = send(m_fd, request.data(), request.size(), 0) > 0;
    }
    ~CEventStream() { close(m_fd); }
    // A copy would close the same descriptor twice.
    CEventStream(const CEventStream&) = delete;
    CEventStream& operator=(const CEventStream&) = delete;

    // True once the text so far holds every one of parts, in that order, within bound.
    bool WaitFor(std::initializer_list<std::string> parts, std::chrono::milliseconds bound = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (m_connected && std::chrono::steady_clock::now() < deadline) {
            // Each search starts where the previous part was found, and npos carries through once
            // a part is missing. For "200 OK" and ":\n\n", a ":\n\n" ahead of the status does not
            // count. The text is never consumed, so a later call searches from its beginning
            // again.
            size_t at = 0;
            for (const std::string& part : parts)
                at = at == std::string::npos ? at : m_text.find(part, at);
            if (at != std::string::npos)
                return true;
            char buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            // Zero means the peer closed in order. A negative result, such as the timeout, only
            // leads to another round.
            if (n == 0) {
                m_ended = true;
                return false;
            }
            if (n > 0)
                m_text.append(buffer, static_cast<size_t>(n));
        }
        return false;
    }
    const std::string& Text() const { return m_text; }
    // The server closed the stream.
    bool Ended() const { return m_ended; }

  private:
    int m_fd = socket(AF_INET, SOCK_STREAM, 0);
    bool m_connected = false;
    bool m_ended = false;
    std::string m_text;
};

class ExplorerFixture : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.Running()) << sim.Error(); }

    std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
    // extra holds whole header lines, each with its own \r\n, because the blank line follows
    // directly.
    CHttpReply Get(const std::string& target, const std::string& extra = "") const {
        return SendRaw(server.Port(),
                       "GET " + target + " HTTP/1.0\r\nHost: " + Host() + "\r\n" + extra + "\r\n");
    }
    CHttpReply Post(const std::string& target, const std::string& body,
                    const std::string& type = "application/json") const {
        return SendRaw(server.Port(), "POST " + target + " HTTP/1.0\r\nHost: " + Host() +
                                          "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    std::string Token() const { return "token=" + server.Token(); }

    // Declared in order of need: the store takes the simulator's port, and the server refers to
    // controllers and events, so it must be destroyed before them.
    CControllerProcess sim;
    CTempStore store{PortSettings(sim.Port())};
    explorer::CEventHub events;
    explorer::CControllers controllers{Plc::FromModule(SORVIK_MODULE_PATH), events};
    explorer::CExplorerServer server{controllers, events, {}};
};

// With exceptions off, a body that is not JSON gives a discarded value, on which contains() is
// false.
inline nlohmann::json Body(const CHttpReply& reply) {
    return nlohmann::json::parse(reply.body, nullptr, false);
}

// The first match wins. A missing name gives "(none)", so a comparison fails with a readable text,
// while a value that is not a string throws.
inline std::string Attribute(const nlohmann::json& read, const std::string& name) {
    for (const nlohmann::json& a : read["attributes"]) {
        if (a["name"] == name)
            return a["value"];
    }
    return "(none)";
}

}  // namespace sorvik::test
