#include "plc/discovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plc_test_support.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using namespace plc_test;
using std::chrono::milliseconds;

struct CDecodeCase {
    const char* row;
    std::string bytes;
    OleString name;
};

TEST(AnnouncedName, EndsAtTheFirstNulOrTheLastByte) {
    const CDecodeCase cases[] = {
        {"with NUL unit", Utf16("plc7"), Ole("plc7")},
        {"without NUL unit", Utf16("plc7", false), Ole("plc7")},
        {"NUL inside", Utf16("ab") + Utf16("cd"), Ole("ab")},
        {"odd last byte", Utf16("ab", false) + "c", Ole("abc")},
        {"one byte", "x", Ole("x")},
        {"NUL first", Utf16(""), Ole("")},
        {"high bytes", std::string("\x41\x30\xAC\x20", 4), OleString{0x3041, 0x20AC}},
        {"200 bytes", Utf16(std::string(100, 'n'), false), Ole(std::string(100, 'n'))},
    };
    for (const CDecodeCase& c : cases) {
        SCOPED_TRACE(c.row);
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(DecodeAnnouncedName(bytes, static_cast<int>(c.bytes.size())), c.name);
    }
}

// A discovery on loopback against in-test controllers that receive the datagram themselves.
class DiscoveryPeers : public ::testing::Test {
  protected:
    CDiscoveryTarget Target() const { return {"127.0.0.1", catcher.Port(), answerPort}; }
    bool Discover(const CDiscoveryTarget& target) {
        return DiscoverControllers(target, waits, hosts, addresses);
    }

    // Once the datagram has come, connects back once per answer, in turn.
    void AnswerWith(std::vector<CPeerAnswer> answers) {
        peers = std::thread([this, answers] {
            if (!catcher.Wait(datagram))
                return;
            for (const CPeerAnswer& answer : answers)
                Deliver(answerPort, answer);
        });
    }

    void TearDown() override {
        // Some tests start no peers. Where they did, the thread must be joined before the members
        // go, as destroying a running std::thread ends the program.
        if (peers.joinable())
            peers.join();
    }

    const CDiscoveryWaits waits = sorvik::test::ShortTimings().discovery;
    CDiscoveryLock lock;
    CDatagramCatcher catcher;
    uint16_t answerPort = FreeTcpPort();
    std::string datagram;
    std::thread peers;
    CSafeArrayStringData hosts, addresses;
};

TEST_F(DiscoveryPeers, KeepsAnswersInOrderAndDropsASilentPeer) {
    AnswerWith({
        {Utf16("first"), milliseconds(0)},
        // Quiet for longer than the discovery waits on one peer.
        {Utf16("late"), milliseconds(waits.silenceLimit + waits.connectionWait)},
        // More than one read takes: only 200 bytes count.
        {Utf16(std::string(150, 'w')), milliseconds(0)},
        {Utf16("plc9:81") + "junk", milliseconds(0)},
    });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Discover(Target()));
    // The whole idle limit after the first wait, however many answers came.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              milliseconds(waits.firstWait + waits.idleLimit));
    EXPECT_EQ(datagram, std::string("B\0r\0o\0w\0s\0e\0\0\0", 14));
    const std::vector<OleString> expected = {Ole("first"), Ole(std::string(100, 'w')),
                                             Ole("plc9:81")};
    ASSERT_EQ(hosts.GetCount(), expected.size());
    ASSERT_EQ(addresses.GetCount(), expected.size());
    for (ULONG i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(OleString(BstrView(hosts.GetAt(i))), expected[i]);
        EXPECT_EQ(OleString(BstrView(addresses.GetAt(i))), Ole("127.0.0.1"));
    }
}

// A peer that announces again and again, more often than a wait for a connection lasts, so that
// no wait is ever idle; bounded, and stopped early once the discovery is over.
class CRepeatingPeer {
  public:
    CRepeatingPeer(CDatagramCatcher& catcher, uint16_t answerPort, int times) {
        m_thread = std::thread([this, &catcher, answerPort, times] {
            std::string datagram;
            if (!catcher.Wait(datagram))
                return;
            for (; m_sent < times && !m_stop; ++m_sent) {
                const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in target = Loopback(answerPort);
                const std::string name = Utf16("again");
                if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) ==
                    0)
                    ::send(socket, name.data(), name.size(), MSG_NOSIGNAL);
                ::close(socket);
                std::this_thread::sleep_for(milliseconds(20));
            }
        });
    }
    ~CRepeatingPeer() { Stop(); }
    CRepeatingPeer(const CRepeatingPeer&) = delete;
    CRepeatingPeer& operator=(const CRepeatingPeer&) = delete;

    // How many announcements went out before the stop.
    int Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_sent;
    }

  private:
    std::atomic<int> m_sent{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(DiscoveryPeers, EndsAtTheTotalLimitWhileAPeerGoesOnAnnouncing) {
    CDiscoveryWaits bounded = waits;
    bounded.totalLimit = 600;
    constexpr int kTimes = 150;  // three seconds of announcements
    CRepeatingPeer peer(catcher, answerPort, kTimes);
    ASSERT_TRUE(DiscoverControllers(Target(), bounded, hosts, addresses));
    const int sent = peer.Stop();
    EXPECT_LT(sent, kTimes) << "the discovery lasted as long as the peer announced";
    ASSERT_GT(hosts.GetCount(), 0u);
    for (ULONG i = 0; i < hosts.GetCount(); ++i)
        EXPECT_EQ(OleString(BstrView(hosts.GetAt(i))), Ole("again")) << i;
}

TEST_F(DiscoveryPeers, FailsWhenAPeerClosesWithoutAWordAndKeepsNothing) {
    hosts.Redim(2);
    AnswerWith({{Utf16("first"), milliseconds(0)}, {"", milliseconds(0)}});
    EXPECT_FALSE(Discover(Target()));
    EXPECT_EQ(hosts.Get().vt, VT_EMPTY);
    EXPECT_EQ(addresses.Get().vt, VT_EMPTY);
}

TEST_F(DiscoveryPeers, FailsWhenTheAnswerPortIsTaken) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(0);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    answerPort = BoundPort(holder);
    EXPECT_FALSE(Discover(Target()));
    std::string nothing;
    // The listener comes before the datagram, so none went out.
    EXPECT_FALSE(catcher.Wait(nothing, milliseconds(200)));
    ::close(holder);
}

TEST_F(DiscoveryPeers, FailsWhenTheGroupAddressDoesNotRead) {
    EXPECT_FALSE(Discover({"234.5.6", catcher.Port(), answerPort}));
}

}  // namespace
