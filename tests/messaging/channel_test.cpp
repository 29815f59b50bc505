// The channel against a scripted loopback server: the bytes on the wire, the read rules, and
// every failure path with its code.
#include "messaging/channel.h"

#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/sorvik_app.h"
#include "support/fixture_http_server.h"
#include "support/temp_store.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using sorvik::test::Answer;
using sorvik::test::CFixtureHttpServer;
using sorvik::test::CFixtureReply;
using sorvik::test::CTempStore;
using sorvik::test::DwordLine;
using sorvik::test::HttpResponse;
using sorvik::test::Milliseconds;
using sorvik::test::PortSettings;
using sorvik::test::Utf16Le;

// Send places this in the answer beforehand, which tells an answer that was never written from one
// that was set to empty.
constexpr std::u16string_view kUntouched = u"untouched";

// The answer bytes read as UTF-16LE units.
std::u16string Units(std::string_view bytes) {
    std::u16string units;
    // Pairs bytes with the low one first and drops an odd last byte: 61 62 63 gives the single
    // unit 0x6261. The casts to unsigned char keep a byte of 0x80 or more from being sign-extended
    // over the other half.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return units;
}

struct CExchange {
    LONG code;
    std::u16string answer;
};

struct CTarget {
    std::u16string host = u"127.0.0.1";
    std::u16string address = u"http://127.0.0.1:32512";
    std::u16string page = u"/goform/Request";
};

CExchange Send(CChannel& channel, std::u16string_view request, const CTarget& target = {},
               ERequestEffect effect = ERequestEffect::kReadsOnly) {
    const CStringHolder address{OleStringView(target.address)};
    const CStringHolder host{OleStringView(target.host)};
    const CStringHolder page{OleStringView(target.page)};
    const CStringHolder text{OleStringView(request)};
    CStringHolder answer{OleStringView(kUntouched)};
    const LONG code = ResultNumber(
        channel.SendRequest(address.Get(), host.Get(), page.Get(), text.Get(), effect, answer));
    return {code, std::u16string(answer.View())};
}

// The store of each test names the server's port as Port_New.
class ChannelExchange : public testing::Test {
  protected:
    void UseSettings(uint16_t port, unsigned long readFileBuffer = 16385,
                     unsigned long receiveTimeout = 4800000) {
        m_store.reset();
        m_store.emplace(PortSettings(port, {DwordLine("ReadFileBuffer", readFileBuffer),
                                            DwordLine("ReceiveTimeout", receiveTimeout)}));
        sorvik::test::TestApp().LoadSettings();
    }

    CFixtureHttpServer m_server;
    std::optional<CTempStore> m_store;
};

// Splits the head at its line ends, request line included, and needs a request that holds the
// blank line. For "A", "B" and a blank line, end is 4: A is cut at 1, B at 4, and start moves to
// 6, which ends the loop. The last line's own line end is the first half of the blank-line mark,
// so the inner find succeeds for each line.
std::vector<std::string> HeadLines(const std::string& request) {
    std::vector<std::string> lines;
    const size_t end = request.find("\r\n\r\n");
    for (size_t start = 0; start < end;) {
        const size_t next = request.find("\r\n", start);
        lines.push_back(request.substr(start, next - start));
        start = next + 2;
    }
    return lines;
}

TEST_F(ChannelExchange, RequestBytesAreExactAndGoToPortNewWhateverTheAddressSays) {
    UseSettings(m_server.Port());
    m_server.Push(Answer(Utf16Le(u"<Answer/>")));
    CChannel channel(sorvik::test::TestApp());
    const std::u16string request = u"<Envelope>\u00e9\U0001F600</Envelope>";
    CTarget target;
    target.address = u"http://127.0.0.1:1";
    EXPECT_EQ(Send(channel, request, target).code, 0);
    ASSERT_EQ(m_server.Requests().size(), 1u);
    const std::string raw = m_server.Requests()[0];
    const std::vector<std::string> head = HeadLines(raw);
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(head[0], "POST /goform/Request? HTTP/1.0");
    const std::set<std::string> lines(head.begin() + 1, head.end());
    for (const std::string& line :
         {std::string("User-Agent: Orvane Tavix Sorvik"),
          std::string("Referer: http://127.0.0.1:1"), std::string("Accept: */*"),
          std::string("Content-Type:/goform/Request?"),
          "Host: 127.0.0.1:" + std::to_string(m_server.Port()),
          "Content-Length: " + std::to_string(2 * request.size())}) {
        EXPECT_EQ(lines.count(line), 1u) << line << " in\n" << raw.substr(0, raw.find("\r\n\r\n"));
    }
    size_t contentTypes = 0;
    for (const std::string& line : head)
        contentTypes += line.rfind("Content-Type", 0) == 0;
    EXPECT_EQ(contentTypes, 1u);
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), Utf16Le(request)) << "UTF-16LE, no BOM";
}

TEST_F(ChannelExchange, AnswerIsReadByTheChannelsRules) {
    struct CCase {
        const char* row;
        unsigned long readFileBuffer;
        std::string status;
        std::string body;
        std::u16string answer;
    };
    const std::u16string full(16384, u'a');
    const std::string html = "<html><body>Internal error</body></html>";
    const std::vector<CCase> cases = {
        {"empty body", 16385, "200 OK", "", u""},
        {"exactly 32768 bytes: a second read brings none", 16385, "200 OK", Utf16Le(full), full},
        {"one unit more than a read", 16385, "200 OK", Utf16Le(full + u'b'), full + u'b'},
        {"odd length loses its last byte", 16385, "200 OK", Utf16Le(u"abc") + "d", u"abc"},
        {"a zero unit ends its chunk only", 3, "200 OK", Utf16Le(std::u16string(u"ab\0cde", 6)),
         u"abde"},
        {"odd byte at the end of small reads", 3, "200 OK", Utf16Le(u"ab") + "c", u"ab"},
        {"ReadFileBuffer 1 asks for nothing", 1, "200 OK", Utf16Le(u"abc"), u""},
        {"HTTP 500 with HTML is an answer", 16385, "500 Internal Server Error", html, Units(html)},
    };
    for (const CCase& c : cases) {
        UseSettings(m_server.Port(), c.readFileBuffer);
        m_server.Push(Answer(c.body, c.status));
        CChannel channel(sorvik::test::TestApp());
        const CExchange result = Send(channel, u"<R/>");
        EXPECT_EQ(result.code, 0) << c.row;
        EXPECT_EQ(result.answer, c.answer) << c.row;
    }
}

TEST_F(ChannelExchange, OneChannelServesManyExchanges) {
    UseSettings(m_server.Port());
    CChannel channel(sorvik::test::TestApp());
    for (char16_t n = u'0'; n <= u'4'; ++n) {
        m_server.Push(Answer(Utf16Le(std::u16string(1, n))));
        const CExchange result = Send(channel, u"<R/>");
        EXPECT_EQ(result.code, 0) << char(n);
        EXPECT_EQ(result.answer, std::u16string(1, n));
    }
    EXPECT_EQ(m_server.Connections(), 5u);
}

TEST_F(ChannelExchange, ReadBufferTooLargeToAllocateIsNoMemory) {
    UseSettings(m_server.Port(), 0x80000000ul);
    CChannel channel(sorvik::test::TestApp());
    const CExchange result = Send(channel, u"<R/>");
    EXPECT_EQ(result.code, EfpCode(EFP_NO_MEMORY));
    EXPECT_EQ(result.answer, kUntouched);
    EXPECT_EQ(m_server.Connections(), 0u);
}

// Each of these takes every attempt that SendRetries allows, with the tests' short pauses.
TEST_F(ChannelExchange, RefusedConnectionFailsAfterRetries) {
    UseSettings(sorvik::test::ClosedPort());
    CChannel channel(sorvik::test::TestApp());
    const CExchange result = Send(channel, u"<R/>");
    EXPECT_EQ(result.code, EfpCode(EFP_CONNECTION_FAILURE));
    EXPECT_EQ(result.answer, kUntouched);
}

TEST(ChannelRetries, ASendFailingBeforeTheHeadersIsTriedElevenTimes) {
    CFixtureHttpServer server(CFixtureReply{});  // reads the request, closes without an answer
    CTempStore store(PortSettings(server.Port()));
    sorvik::test::TestApp().LoadSettings();
    CChannel channel(sorvik::test::TestApp());
    const CExchange result = Send(channel, u"<R/>");
    EXPECT_EQ(result.code, EfpCode(EFP_CONNECTION_FAILURE));
    EXPECT_EQ(server.Connections(), 11u);
    EXPECT_EQ(result.answer, kUntouched);
}

// A peer that may have the whole request gets it again only when it reads nothing else; one
// that never got it (no connection) gets every request again. SendRetries counts the repeats.
TEST(ChannelRetries, ARequestThatMayHaveArrivedIsRepeatedOnlyWhenItChangesNothing) {
    struct CCase {
        const char* row;
        CFixtureReply reply;
        ERequestEffect effect;
        DWORD retries;
        size_t connections;
    };
    constexpr auto kReads = ERequestEffect::kReadsOnly;
    constexpr auto kChanges = ERequestEffect::kChangesController;
    const CFixtureReply silent{"", CFixtureReply::EEnding::kHold};  // past the ReceiveTimeout
    const CFixtureReply closes{};  // reads the request, closes without an answer
    const CFixtureReply reset{"", CFixtureReply::EEnding::kReset};
    const std::vector<CCase> cases = {
        {"a read without an answer in time", silent, kReads, 3, 4},
        {"a change without an answer in time", silent, kChanges, 3, 1},
        {"a read closed without an answer", closes, kReads, 3, 4},
        {"a change closed without an answer", closes, kChanges, 3, 1},
        {"a change reset without an answer", reset, kChanges, 3, 1},
        {"SendRetries 0: one attempt of a read", closes, kReads, 0, 1},
        {"SendRetries 100", closes, kReads, 100, 101},
    };
    for (const CCase& c : cases) {
        CFixtureHttpServer server(c.reply);
        CTempStore store(PortSettings(
            server.Port(), {DwordLine("ReceiveTimeout", 100), DwordLine("SendRetries", c.retries),
                            DwordLine("SendRetryPause", 0)}));
        sorvik::test::TestApp().LoadSettings();
        CChannel channel(sorvik::test::TestApp());
        const CExchange result = Send(channel, u"<R/>", {}, c.effect);
        EXPECT_EQ(result.code, EfpCode(EFP_CONNECTION_FAILURE)) << c.row;
        EXPECT_EQ(result.answer, kUntouched) << c.row;
        EXPECT_EQ(server.Connections(), c.connections) << c.row;
        server.ReleaseHeld();
    }
}

TEST_F(ChannelExchange, ResetAfterTheHeadersIsAReadFailureWithNothingDelivered) {
    UseSettings(m_server.Port());
    m_server.Push(CFixtureReply{HttpResponse("200 OK", Utf16Le(u"<Answer>cut")),
                                CFixtureReply::EEnding::kReset});
    CChannel channel(sorvik::test::TestApp());
    const CExchange result = Send(channel, u"<R/>");
    EXPECT_EQ(result.code, EfpCode(EFP_CONNECTION_FAILURE));
    EXPECT_EQ(result.answer, kUntouched);
    EXPECT_EQ(m_server.Connections(), 1u) << "a failed read is not retried";
}

// None of these peers is ever silent for the whole limit: it holds for an attempt as a whole.
TEST_F(ChannelExchange, ReceiveTimeoutBoundsEachAttemptFromItsSendToTheAnswersEnd) {
    struct CCase {
        const char* row;
        std::vector<CFixtureReply> replies;
        LONG code;
        std::u16string answer;
        size_t connections;
    };
    constexpr unsigned long kLimit = 500;
    const std::string shortBody =
        "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + Utf16Le(u"<Answer>");
    const std::vector<CCase> cases = {
        {"a body shorter than its length, the connection kept open",
         {CFixtureReply{shortBody, CFixtureReply::EEnding::kHold}},
         EfpCode(EFP_CONNECTION_FAILURE),
         std::u16string(kUntouched),
         1},
        {"a body that trickles in a byte every 20 ms",
         {CFixtureReply{HttpResponse("200 OK", Utf16Le(std::u16string(200, u'a'))),
                        CFixtureReply::EEnding::kClose, Milliseconds(0), Milliseconds(20)}},
         EfpCode(EFP_CONNECTION_FAILURE),
         std::u16string(kUntouched),
         1},
        {"no response headers in time: a failed send, tried again",
         {CFixtureReply{"", CFixtureReply::EEnding::kHold}, Answer(Utf16Le(u"second"))},
         0,
         u"second",
         2},
        {"an answer held for less than the limit, as a long poll is",
         {CFixtureReply{HttpResponse("200 OK", Utf16Le(u"held")), CFixtureReply::EEnding::kClose,
                        Milliseconds(200)}},
         0,
         u"held",
         1},
    };
    for (const CCase& c : cases) {
        CFixtureHttpServer server;
        for (const CFixtureReply& reply : c.replies)
            server.Push(reply);
        UseSettings(server.Port(), 16385, kLimit);
        CChannel channel(sorvik::test::TestApp());
        const CExchange result = Send(channel, u"<R/>");
        EXPECT_EQ(result.code, c.code) << c.row;
        EXPECT_EQ(result.answer, c.answer) << c.row;
        EXPECT_EQ(server.Connections(), c.connections) << c.row;
    }
}

// The second sender waits 1000 ms for the first exchange, then gives up.
TEST_F(ChannelExchange, ASecondExchangeOnABusyChannelFails) {
    UseSettings(m_server.Port());
    m_server.Push(
        CFixtureReply{HttpResponse("200 OK", Utf16Le(u"first")), CFixtureReply::EEnding::kHold});
    CChannel channel(sorvik::test::TestApp());
    auto first = std::async(std::launch::async, [&] { return Send(channel, u"<First/>"); });
    ASSERT_TRUE(m_server.WaitForRequests(1));
    const CExchange second = Send(channel, u"<Second/>");
    EXPECT_EQ(second.code, EfpCode(EFP_CONNECTION_FAILURE));
    EXPECT_EQ(second.answer, kUntouched);
    m_server.ReleaseHeld();
    const CExchange done = first.get();
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.answer, u"first");
    EXPECT_EQ(m_server.Connections(), 1u);
}

TEST_F(ChannelExchange, ASecondExchangeGoesAheadWhenTheFirstEndsWithinTheWait) {
    UseSettings(m_server.Port());
    m_server.Push(CFixtureReply{HttpResponse("200 OK", Utf16Le(u"first")),
                                CFixtureReply::EEnding::kClose, Milliseconds(200)});
    m_server.Push(Answer(Utf16Le(u"second")));
    CChannel channel(sorvik::test::TestApp());
    auto first = std::async(std::launch::async, [&] { return Send(channel, u"<First/>"); });
    ASSERT_TRUE(m_server.WaitForRequests(1));
    const CExchange second = Send(channel, u"<Second/>");
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.answer, u"second");
    EXPECT_EQ(first.get().answer, u"first");
}

// Sets a variable for the scope (null unsets it) and puts the old value back.
class CScopedVariable {
  public:
    CScopedVariable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~CScopedVariable() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(ChannelExchange, LocalhostInAnyCaseBypassesTheProxy) {
    UseSettings(m_server.Port());
    CFixtureHttpServer proxy(Answer(Utf16Le(u"via proxy")));
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    CScopedVariable httpProxy("http_proxy", proxyUrl.c_str());
    CScopedVariable noProxy("no_proxy", nullptr);
    CScopedVariable noProxyUpper("NO_PROXY", nullptr);
    for (const char16_t* host : {u"LOCALHOST", u"localhost", u"LocalHost"}) {
        CChannel channel(sorvik::test::TestApp());
        CTarget target;
        target.host = host;
        const CExchange result = Send(channel, u"<R/>", target);
        EXPECT_EQ(result.code, 0) << std::string(target.host.begin(), target.host.end());
    }
    EXPECT_EQ(m_server.Connections(), 3u);
    EXPECT_EQ(proxy.Connections(), 0u);
    CChannel numeric(sorvik::test::TestApp());
    EXPECT_EQ(Send(numeric, u"<R/>").answer, u"via proxy") << "a numeric loopback uses the proxy";
    ASSERT_EQ(proxy.Requests().size(), 1u);
    const std::string line = proxy.Requests()[0].substr(0, proxy.Requests()[0].find("\r\n"));
    EXPECT_EQ(
        line.rfind("POST http://127.0.0.1:" + std::to_string(m_server.Port()) + "/goform/Request",
                   0),
        0u)
        << line;
}

TEST_F(ChannelExchange, ConnectionLimitHoldsBackSendersBeyondIt) {
    const DWORD before = HttpMaxConnectionsPerServer();
    UseSettings(m_server.Port());
    CTempStore limit(PortSettings(m_server.Port(), {DwordLine("ConnectionCount", 1)}));
    CSorvikApp::ApplyConnectionLimit();
    ASSERT_EQ(HttpMaxConnectionsPerServer(), 2u);
    CFixtureHttpServer held(
        CFixtureReply{HttpResponse("200 OK", ""), CFixtureReply::EEnding::kHold});
    CTempStore heldPort(PortSettings(held.Port()));
    sorvik::test::TestApp().LoadSettings();
    std::vector<std::future<CExchange>> senders;
    CChannel channels[3] = {CChannel(sorvik::test::TestApp()), CChannel(sorvik::test::TestApp()),
                            CChannel(sorvik::test::TestApp())};
    for (CChannel& channel : channels) {
        senders.push_back(std::async(std::launch::async, [&] { return Send(channel, u"<R/>"); }));
    }
    ASSERT_TRUE(held.WaitForRequests(2));
    std::this_thread::sleep_for(Milliseconds(300));
    EXPECT_EQ(held.Connections(), 2u) << "the third waits for a free connection";
    held.ReleaseHeld();
    for (auto& sender : senders)
        EXPECT_EQ(sender.get().code, 0);
    EXPECT_EQ(held.Connections(), 3u);
    HttpSetMaxConnectionsPerServer(before);
}

// A sender's wait for a free connection ends with its call's time, as a send that never got out
// (so tried again as SendRetries says); the exchanges that hold the connections keep going.
TEST_F(ChannelExchange, AWaitForAFreeConnectionEndsWithTheCallsTime) {
    const DWORD before = HttpMaxConnectionsPerServer();
    CFixtureHttpServer held(
        CFixtureReply{HttpResponse("200 OK", ""), CFixtureReply::EEnding::kHold});
    std::optional<CTempStore> store;
    store.emplace(PortSettings(held.Port(), {DwordLine("ConnectionCount", 1)}));
    CSorvikApp::ApplyConnectionLimit();
    sorvik::test::TestApp().LoadSettings();
    CChannel holders[2] = {CChannel(sorvik::test::TestApp()), CChannel(sorvik::test::TestApp())};
    std::vector<std::future<CExchange>> holding;
    for (CChannel& channel : holders)
        holding.push_back(std::async(std::launch::async, [&] { return Send(channel, u"<R/>"); }));
    ASSERT_TRUE(held.WaitForRequests(2));
    store.emplace(
        PortSettings(held.Port(), {DwordLine("ReceiveTimeout", 200), DwordLine("SendRetries", 1),
                                   DwordLine("SendRetryPause", 0)}));
    CSorvikApp shortApp(sorvik::test::ShortTimings());
    shortApp.LoadSettings();
    CChannel late(shortApp);
    auto waiting = std::async(std::launch::async, [&] { return Send(late, u"<R/>"); });
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the sender still waits for a free connection";
    held.ReleaseHeld();
    const CExchange result = waiting.get();
    EXPECT_EQ(result.code, EfpCode(EFP_CONNECTION_FAILURE));
    EXPECT_EQ(result.answer, kUntouched);
    for (auto& holder : holding)
        EXPECT_EQ(holder.get().code, 0);
    EXPECT_EQ(held.Connections(), 2u);
    HttpSetMaxConnectionsPerServer(before);
}

// Settings reloaded on one thread while channels exchange on others.
TEST(ChannelConcurrency, SettingsReloadWhileChannelsSend) {
    CFixtureHttpServer server(Answer(Utf16Le(u"<Answer/>")));
    CTempStore store(PortSettings(server.Port()));
    sorvik::test::TestApp().LoadSettings();
    std::atomic<bool> sending{true};
    std::thread reloader([&] {
        for (int i = 0; i < 200 && sending; ++i)
            sorvik::test::TestApp().LoadSettings();
    });
    std::vector<std::future<int>> senders;
    for (int t = 0; t < 3; ++t) {
        senders.push_back(std::async(std::launch::async, [&] {
            CChannel channel(sorvik::test::TestApp());
            int good = 0;
            for (int i = 0; i < 15; ++i) {
                const CExchange result = Send(channel, u"<R/>");
                good += result.code == 0 && result.answer == u"<Answer/>";
            }
            return good;
        }));
    }
    for (auto& sender : senders)
        EXPECT_EQ(sender.get(), 15);
    sending = false;
    reloader.join();
}

TEST(ChannelConcurrency, TwoSendersOnOneChannel) {
    CFixtureHttpServer server(
        CFixtureReply{HttpResponse("200 OK", Utf16Le(u"held")), CFixtureReply::EEnding::kHold});
    CTempStore store(PortSettings(server.Port()));
    sorvik::test::TestApp().LoadSettings();
    CChannel channel(sorvik::test::TestApp());
    auto first = std::async(std::launch::async, [&] { return Send(channel, u"<A/>"); });
    ASSERT_TRUE(server.WaitForRequests(1));
    auto second = std::async(std::launch::async, [&] { return Send(channel, u"<B/>"); });
    EXPECT_EQ(second.get().code, EfpCode(EFP_CONNECTION_FAILURE));
    server.ReleaseHeld();
    EXPECT_EQ(first.get().code, 0);
}

}  // namespace
