// A scripted HTTP server on 127.0.0.1 for channel tests: records each request's raw bytes and
// answers each connection as told (an answer, a reset after some bytes, a hang, a delay, a
// trickle).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvik::test {

using Milliseconds = std::chrono::milliseconds;

// What the server does with one connection once it has read the request.
struct CFixtureReply {
    enum class EEnding {
        kClose,  // close after the bytes (the end of an HTTP/1.0 body)
        kReset,  // give the client time to take the bytes, then reset the connection
        kHold,   // keep the connection open until ReleaseHeld or the server's end
    };
    std::string bytes;
    EEnding ending = EEnding::kClose;
    Milliseconds delay{0};  // before the bytes
    Milliseconds pace{0};   // when set, the bytes after the head go one at a time, this far apart
};

// "HTTP/1.0 <status>", a Content-Type line, a blank line and the body.
std::string HttpResponse(std::string_view status, std::string_view body);
// Text as the protocol's body: UTF-16LE without BOM.
std::string Utf16Le(std::u16string_view text);
CFixtureReply Answer(std::string_view body, std::string_view status = "200 OK");

class CFixtureHttpServer {
  public:
    // Connections beyond the scripted replies get defaultReply.
    explicit CFixtureHttpServer(CFixtureReply defaultReply = Answer(""));
    ~CFixtureHttpServer();
    CFixtureHttpServer(const CFixtureHttpServer&) = delete;
    CFixtureHttpServer& operator=(const CFixtureHttpServer&) = delete;

    uint16_t Port() const { return m_port; }
    // The reply for the next connection not yet scripted.
    void Push(CFixtureReply reply);
    // Raw bytes of every request read so far, in the order they were complete.
    std::vector<std::string> Requests() const;
    size_t Connections() const;
    // Whether count requests arrived within the limit.
    bool WaitForRequests(size_t count, Milliseconds limit = Milliseconds(10000)) const;
    void ReleaseHeld();

  private:
    void AcceptLoop();
    void Serve(int fd, CFixtureReply reply);
    // False when the server stopped meanwhile.
    bool Wait(Milliseconds time);
    void Trickle(int fd, const std::string& bytes, Milliseconds pace);

    int m_listener = -1;
    uint16_t m_port = 0;
    CFixtureReply m_default;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::deque<CFixtureReply> m_script;
    std::vector<std::string> m_requests;
    size_t m_connections = 0;
    bool m_released = false;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

// A loopback port where nothing listens (bound, read back and closed again).
uint16_t ClosedPort();

}  // namespace sorvik::test
