// sorvik-explorer against an outsider on the machine: input that is malformed, too long or too
// much, and connections that only hold a place. The explorer answers each with a refusal that
// says why, repeats no more than a bounded field of it, and goes on serving the page's user.
#include <arpa/inet.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "explorer_fixture.h"

namespace sorvik::test {
namespace {

// A longest reply to a refusal: the reason and at most one bounded field.
constexpr size_t kShortReply = 2 * explorer::kFieldLimit;

// Connections from another loopback address that send nothing.
class CIdleConnections {
  public:
    // Stops at the first socket it cannot get, so the caller must compare Connected() with the
    // count it asked for.
    CIdleConnections(uint16_t port, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0)
                return;
            // Kept before the connect, so that the destructor also closes a socket that failed to
            // connect.
            m_fds.push_back(fd);
            if (Connect(fd, port))
                ++m_connected;
        }
    }
    ~CIdleConnections() {
        for (const int fd : m_fds)
            close(fd);
    }
    CIdleConnections(const CIdleConnections&) = delete;
    CIdleConnections& operator=(const CIdleConnections&) = delete;
    size_t Connected() const { return m_connected; }

  private:
    static bool Connect(int fd, uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        address.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    std::vector<int> m_fds;
    size_t m_connected = 0;
};

class ExplorerGuard : public ExplorerFixture {
  protected:
    // HTTP/1.1 keeps a connection open by default, so the request asks for it to be closed after
    // the reply. extra must end each of its lines with \r\n.
    std::string Request(const std::string& method, const std::string& target,
                        const std::string& extra = "", const std::string& body = "") const {
        return method + " " + target + " HTTP/1.1\r\nHost: " + Host() +
               "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    }
    std::string JsonPost(const std::string& target, const std::string& body) const {
        return Request("POST", target,
                       "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n",
                       body);
    }
    // A plain call with the right token, made after each hostile step. The name of that step goes
    // into the message, as the failure may show only here.
    void ExpectServing(const char* after) const {
        const CHttpReply list = Get("/api/controllers?host=127.0.0.1&" + Token());
        EXPECT_EQ(list.status, 200) << "after " << after << "\n" << list.headers << list.body;
    }
};

// Sizes are hexadecimal and the last piece may be shorter: 10 bytes in pieces of 7 give a chunk
// "7", a chunk "3" and the closing "0". piece must not be 0, or the loop would not advance.
std::string Chunked(const std::string& body, size_t piece) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += piece) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", std::min(piece, body.size() - at));
        out += size + body.substr(at, piece) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(ExplorerGuard, RefusesMalformedInputWithAReasonAndServesOn) {
    const std::string token = "&" + Token();
    // Three field limits, while kShortReply is two, so a reply that repeats this path whole fails
    // the size check.
    const std::string longPath(3 * explorer::kFieldLimit, 'p');
    std::string escapedControls;
    for (size_t i = 0; i < explorer::kFieldLimit; ++i)
        escapedControls += "%01";
    // Ends after "Value": so that the row adds the quoted value and the closing braces.
    const std::string write = "{\"path\":\"" + std::string(kPath) +
                              "\",\"feature\":\"KeySwitch\",\"attributes\":{\"Value\":";
    const struct {
        const char* name;
        std::string raw;
        int status;
    } cases[] = {
        {"a path that is not UTF-8", Request("GET", "/api/features?path=%FF" + token), 400},
        {"an overlong form", Request("GET", "/api/attributes?path=x&feature=%C0%AF" + token), 400},
        {"a surrogate", Request("GET", "/api/features?path=%ED%A0%80" + token), 400},
        {"a name of the query that is not UTF-8", Request("GET", "/api/features?%FE=1" + token),
         400},
        {"a NUL in the query", Request("GET", "/api/features?path=a%00b" + token), 400},
        {"a path longer than a field", Request("GET", "/api/features?path=" + longPath + token),
         400},
        {"a value longer than a field after a name of control characters",
         Request("GET", "/api/features?" + escapedControls + "=" + longPath + token), 400},
        {"a NUL in a written path",
         JsonPost("/api/set?" + Token(),
                  "{\"path\":\"a\\u0000b\",\"feature\":\"K\",\"attributes\":{\"V\":\"1\"}}"),
         400},
        {"a written value longer than a field",
         JsonPost("/api/set?" + Token(), write + "\"" + longPath + "\"}}"), 400},
        {"a watched path longer than a field",
         JsonPost("/api/watch?" + Token(),
                  "{\"path\":\"" + longPath + "\",\"feature\":\"KeySwitch\"}"),
         400},
        {"a NUL before a file's name", Request("GET", "/%00/etc/passwd?" + Token()), 404},
        {"a NUL after a file's name", Request("GET", "/explorer.js%00.png?" + Token()), 404},
        {"a NUL after the index", Request("GET", "/index.html%00?" + Token()), 404},
        {"a NUL in an API's name", Request("GET", "/api/controllers%00x?" + Token()), 404},
        {"no such file", Request("GET", "/etc/passwd?" + Token()), 404},
    };
    for (const auto& c : cases) {
        const CHttpReply reply = SendRaw(server.Port(), c.raw, 2s);
        EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.headers << reply.body;
        EXPECT_LT(reply.body.size(), kShortReply) << c.name;
        // Also fails for a body that is not JSON, since Body then returns a discarded value.
        EXPECT_TRUE(Body(reply).contains("error")) << c.name << "\n" << reply.body;
        ExpectServing(c.name);
    }
}

// A refusal comes before the body: a client that declares 200 MB and sends none is answered.
TEST_F(ExplorerGuard, JudgesTheHeadBeforeTheBodyAndBoundsTheBody) {
    // 209715200 is 200 * 1024 * 1024. Only the header is sent, so a server that waited for the
    // body would have nothing to answer.
    const std::string huge = "Content-Type: application/json\r\nContent-Length: 209715200\r\n";
    const std::string overLimit(explorer::kBodyLimit + 1, ' ');
    const std::string chunked = "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
    // The first three rows declare the same length and differ only in token and Host. Their
    // statuses 403, 421 and 413 show that both are judged before the size. Chunked rows declare no
    // length, so there the bound has to hold while the body arrives. The last row cuts its JSON
    // every 7 bytes and must still be put together again.
    const struct {
        const char* name;
        std::string raw;
        int status;
    } cases[] = {
        {"200 MB declared without the token", Request("POST", "/api/set", huge), 403},
        {"200 MB declared with another Host",
         "POST /api/set HTTP/1.1\r\nHost: evil.example\r\n" + huge + "\r\n", 421},
        {"200 MB declared with the token", Request("POST", "/api/set?" + Token(), huge), 413},
        {"a body one byte over the bound", JsonPost("/api/set?" + Token(), overLimit), 413},
        {"a chunked body over the bound",
         Request("POST", "/api/set?" + Token(), chunked, Chunked(overLimit + "x", 4096)), 413},
        {"a chunked body within the bound",
         Request("POST", "/api/watch?" + Token(), chunked,
                 Chunked("{\"path\":\"" + std::string(kPath) + "\",\"feature\":\"KeySwitch\"}", 7)),
         200},
    };
    for (const auto& c : cases) {
        const CHttpReply reply = SendRaw(server.Port(), c.raw, 2s);
        EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.headers << reply.body;
        EXPECT_LT(reply.body.size(), kShortReply) << c.name;
        ExpectServing(c.name);
    }
}

// Each idle connection holds a descriptor: more of them than select() can watch, from an
// address of their own, leave the page's user a place.
TEST_F(ExplorerGuard, AnswersTheUserWhileAnotherAddressHoldsIdleConnections) {
    // Raises the soft limit to the hard one for the whole process, which the tests that run later
    // in it inherit.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // More than the 1024 descriptors that an fd_set usually holds.
    constexpr size_t kIdle = 1100;
    // Both ends of each connection live in this process, so 1100 connections take 2200
    // descriptors. The other 100 are for everything else.
    ASSERT_GT(limit.rlim_cur, 2 * kIdle + 100) << "too few descriptors for the test";
    // A named object, so the connections stay open until the checks below are done.
    const CIdleConnections idle(server.Port(), kIdle);
    ASSERT_EQ(idle.Connected(), kIdle);
    const CHttpReply page = Get("/?" + Token());
    EXPECT_EQ(page.status, 200) << page.headers;
    ExpectServing("idle connections");
}

// A stream holds no thread; past the bound the answer says so, and the API answers meanwhile.
TEST_F(ExplorerGuard, RefusesStreamsPastTheBoundAndAnswersMeanwhile) {
    constexpr size_t kOver = 4;
    const std::string request = Request("GET", "/api/events?" + Token());
    // Keeps every stream open: one that closed early could give its place to a later one, and the
    // counts would no longer match.
    std::vector<std::unique_ptr<CEventStream>> streams;
    size_t served = 0;
    size_t refused = 0;
    for (size_t i = 0; i < explorer::CStreams::kLimit + kOver; ++i) {
        streams.push_back(std::make_unique<CEventStream>(server.Port(), request));
        // Waits for the end of the head, so the status line is complete and this request is
        // decided before the next one is sent.
        ASSERT_TRUE(streams.back()->WaitFor({"\r\n\r\n"})) << i << "\n" << streams.back()->Text();
        const std::string& text = streams.back()->Text();
        served += text.starts_with("HTTP/1.1 200");
        refused += text.starts_with("HTTP/1.1 503");
    }
    EXPECT_EQ(served, explorer::CStreams::kLimit);
    EXPECT_EQ(refused, kOver);
    // The last stream is past the bound, so its text is a refusal and must name the reason.
    EXPECT_NE(streams.back()->Text().find("event streams"), std::string::npos)
        << streams.back()->Text();
    ExpectServing("streams");
    // The oldest stream must still be served after the refusals, with a first line after its head.
    EXPECT_TRUE(streams.front()->WaitFor({"\r\n\r\n", ":\n\n"})) << streams.front()->Text();
}

// A controller that is slow to answer holds up its own call only: streams, the page and the
// other calls are served meanwhile.
TEST_F(ExplorerGuard, ServesOthersWhileACallWaitsForAController) {
    const std::string read =
        "/api/attributes?path=127.0.0.1%5CPLC_1%5CTavix&feature=KeySwitch&" + Token();
    // The same read without a fault, so that a failure further down comes from the delay and not
    // from the request.
    ASSERT_EQ(Get(read).status, 200);
    sim.Control({{"command", "fault"}, {"fault", "delay:1500@GetFeature*1"}});
    std::atomic<bool> slowAnswered = false;
    std::thread slow([&] {
        EXPECT_EQ(Get(read).status, 200);
        slowAnswered = true;
    });
    // An empty list of faults means that the slow read has taken the delay, so the calls below
    // really run beside it. An EXPECT rather than an ASSERT, because returning early would destroy
    // slow before its join and end the program.
    EXPECT_TRUE(sim.WaitForStatus([](const nlohmann::json& s) { return s["faults"].empty(); }));
    CEventStream stream(server.Port(), Request("GET", "/api/events?" + Token()));
    EXPECT_TRUE(stream.WaitFor({"200 OK", ":\n\n"})) << stream.Text();
    EXPECT_EQ(Get("/?" + Token()).status, 200);
    ExpectServing("a call waiting for a controller");
    // Holds only if all the calls above finish within the 1500 ms of the delay, as the flag is set
    // once the slow read has returned.
    EXPECT_FALSE(slowAnswered) << "the others waited for the slow call";
    slow.join();
}

}  // namespace
}  // namespace sorvik::test
