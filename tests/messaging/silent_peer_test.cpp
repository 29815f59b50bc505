// The channel against a peer that goes silent, in a network of the test's own: a private network
// namespace with only loopback, where nftables drops the peer's packets as a pulled cable would.
// The probes and the connect's limit end the exchange long before ReceiveTimeout, and a peer
// proven silent (or out of reach) is not asked again; a refusal is, as before. Each row counts
// the connects the peer was sent (its SYNs) instead of its accepted connections, which a drop
// never lets in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sorvik/efp_error.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <regex>
#include <string>

#include "messaging/channel.h"
#include "messaging/result_print.h"
#include "support/fixture_http_server.h"
#include "support/temp_store.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using sorvik::test::CFixtureHttpServer;
using sorvik::test::CFixtureReply;
using sorvik::test::CTempStore;
using sorvik::test::DwordLine;
using sorvik::test::PortSettings;

// Far beyond what a row needs, far below its ReceiveTimeout: an exchange still under way then
// waits for the receive timeout, as a silent peer made every exchange do.
constexpr std::chrono::seconds kBound{20};
constexpr std::u16string_view kUntouched = u"untouched";

// Runs nft with the given commands in the calling thread's network; its output, or nothing
// when it failed.
std::optional<std::string> Nft(const std::string& commands) {
    FILE* pipe = ::popen(("nft '" + commands + "' 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string output;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

bool LoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        ::close(fd);
    return up;
}

// The calling thread, and the threads it starts, in a network of their own until the scope
// ends; the network goes with its last socket.
class CPrivateNetwork {
  public:
    CPrivateNetwork() : m_home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        if (m_home < 0 || ::unshare(CLONE_NEWNET) != 0) {
            m_reason = std::string("no private network here: ") + std::strerror(errno);
            return;
        }
        m_joined = true;
        if (!LoopbackUp())
            m_reason = "loopback does not come up in a private network";
        else if (!Nft("add table inet sorvik"))
            m_reason = "nft cannot make a table in a private network";
    }
    ~CPrivateNetwork() {
        if (m_joined)
            ::setns(m_home, CLONE_NEWNET);
        if (m_home >= 0)
            ::close(m_home);
    }
    CPrivateNetwork(const CPrivateNetwork&) = delete;
    CPrivateNetwork& operator=(const CPrivateNetwork&) = delete;

    // Empty when the network is there.
    const std::string& Reason() const { return m_reason; }

  private:
    int m_home;
    bool m_joined = false;
    std::string m_reason;
};

// What the network does to the peer's port.
enum class ECut {
    kRefuses,       // nothing listens there: every connect is reset
    kAfterRequest,  // everything is dropped once the peer holds the request
    kFromStart,     // everything is dropped, the first connect's SYN too
    kAfterSyn,      // only the client's SYNs go through: the request is never acknowledged
    kNoRoute,       // a connect is answered "host unreachable"
};

struct CSilentCase {
    const char* name;
    ECut cut;
    ERequestEffect effect;
    DWORD keepAliveIdle;  // 0 is no probes
    DWORD keepAliveProbes;
    DWORD receiveTimeout;
    uint64_t connects;  // SYNs the peer was sent
};

// The rules of the cut, after the counter of the client's SYNs.
std::string CutRules(ECut cut, uint16_t port) {
    const std::string to = "add rule inet sorvik out tcp dport " + std::to_string(port);
    const std::string all =
        to + " drop; add rule inet sorvik out tcp sport " + std::to_string(port) + " drop";
    switch (cut) {
        case ECut::kFromStart:
        case ECut::kAfterRequest:
            return all;
        case ECut::kAfterSyn:
            return to + " tcp flags & (syn | ack) != syn drop";
        case ECut::kNoRoute:
            return to + " reject with icmp type host-unreachable";
        case ECut::kRefuses:
            break;
    }
    return "";
}

std::optional<uint64_t> Connects() {
    const std::optional<std::string> listed = Nft("list counter inet sorvik syns");
    std::smatch match;
    if (!listed || !std::regex_search(*listed, match, std::regex("packets ([0-9]+)")))
        return std::nullopt;
    return std::stoull(match[1]);
}

void PrintTo(const CSilentCase& row, std::ostream* out) {
    *out << row.name;
}

class ChannelSilentPeer : public testing::TestWithParam<CSilentCase> {};

TEST_P(ChannelSilentPeer, EndsTheExchangeAndAsksNoMore) {
    const CSilentCase& row = GetParam();
    CPrivateNetwork network;
    if (!network.Reason().empty())
        GTEST_SKIP() << network.Reason();
    CFixtureHttpServer server(CFixtureReply{"", CFixtureReply::EEnding::kHold});
    const uint16_t port = row.cut == ECut::kRefuses ? sorvik::test::ClosedPort() : server.Port();
    ASSERT_TRUE(
        Nft("add counter inet sorvik syns; add chain inet sorvik out { type filter hook "
            "output priority 0; }; add rule inet sorvik out tcp dport " +
            std::to_string(port) + " tcp flags & (syn | ack) == syn counter name syns"));
    const std::string cut = CutRules(row.cut, port);
    const bool cutNow = row.cut != ECut::kAfterRequest;
    if (cutNow) {
        ASSERT_TRUE(Nft(cut));
    }
    CTempStore store(PortSettings(
        port, {DwordLine("ReceiveTimeout", row.receiveTimeout), DwordLine("SendRetries", 3),
               DwordLine("SendRetryPause", 0), DwordLine("KeepAliveIdle", row.keepAliveIdle),
               DwordLine("KeepAliveInterval", 1), DwordLine("KeepAliveProbes", row.keepAliveProbes),
               DwordLine("ConnectTimeout", 300)}));
    sorvik::test::TestApp().LoadSettings();
    CChannel channel(sorvik::test::TestApp());
    CStringHolder answer{OleStringView(kUntouched)};
    auto sent = std::async(std::launch::async, [&] {
        const CStringHolder address{OleStringView(u"http://127.0.0.1")};
        const CStringHolder host{OleStringView(u"127.0.0.1")};
        const CStringHolder page{OleStringView(u"/goform/Request")};
        const CStringHolder text{OleStringView(u"<R/>")};
        return channel.SendRequest(address.Get(), host.Get(), page.Get(), text.Get(), row.effect,
                                   answer);
    });
    if (row.cut == ECut::kAfterRequest) {
        EXPECT_TRUE(server.WaitForRequests(1)) << row.name;
        EXPECT_TRUE(Nft(cut));
    }
    if (sent.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << row.name << ": still under way after " << kBound.count() << " s";
        Nft("flush ruleset");
        server.ReleaseHeld();
    }
    EXPECT_EQ(sent.get(), Result(EFP_CONNECTION_FAILURE)) << row.name;
    EXPECT_EQ(answer.View(), kUntouched) << row.name;
    EXPECT_EQ(Connects(), row.connects) << row.name;
    server.ReleaseHeld();
}

constexpr auto kReads = ERequestEffect::kReadsOnly;
constexpr auto kChanges = ERequestEffect::kChangesController;

// SendRetries 3 throughout; with probes the silence is told 3 s after the last word (KeepAliveIdle
// 1, then 2 probes a second apart), ConnectTimeout is 300 ms.
const CSilentCase kRows[] = {
    {"ReadHeldWhenTheCableIsPulled", ECut::kAfterRequest, kReads, 1, 2, 60000, 1},
    {"ChangeHeldWhenTheCableIsPulled", ECut::kAfterRequest, kChanges, 1, 2, 60000, 1},
    {"RequestNeverAcknowledged", ECut::kAfterSyn, kReads, 1, 2, 60000, 1},
    {"ConnectIntoSilence", ECut::kFromStart, kReads, 1, 2, 60000, 1},
    {"ConnectIntoSilenceWithoutProbes", ECut::kFromStart, kReads, 0, 2, 60000, 1},
    {"NoRouteToTheHost", ECut::kNoRoute, kReads, 1, 2, 60000, 1},
    {"RefusedConnectIsTriedAgain", ECut::kRefuses, kReads, 1, 2, 60000, 4},
    // Without probes the held read ends by its receive timeout and is tried again, as before;
    // that connect meets the silence. Probes of 1 + 1 s would have ended it at 2 s, asked once.
    {"WithoutProbesAHeldReadRunsOutOfTimeAndIsTriedAgain", ECut::kAfterRequest, kReads, 0, 1, 2500,
     2},
};

INSTANTIATE_TEST_SUITE_P(Rows, ChannelSilentPeer, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<CSilentCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
