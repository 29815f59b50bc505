// The discovery answerer over unicast loopback: the 14-byte datagram to 127.0.0.1, the answer
// on a TCP port the test picked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "messages.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// Plays the browsing side against the simulator's discovery answerer: a test opens a TCP listener,
// starts a simulator told to answer to that listener's port, sends UDP datagrams and looks at what
// arrives over TCP. The listener has to come first, because its port goes into the simulator's
// command line. The datagram is built with an explicit length of 14, since it holds NUL bytes and
// a plain C string would end after the B.
const std::string kBrowse("B\0r\0o\0w\0s\0e\0\0\0", 14);

class CFd {
  public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

  private:
    int m_fd;
};

// Port 0 asks bind to choose a free port. Port and address are both stored in network byte order.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The browsing side: a TCP listener on a free port, where answers arrive.
class CAnswerListener {
  public:
    CAnswerListener() : m_socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = Loopback(0);
        socklen_t size = sizeof address;
        bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), size);
        listen(m_socket.Get(), 8);
        getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    uint16_t Port() const { return m_port; }

    // The bytes of the next answer connection, or nullopt when none came within `bound`.
    std::optional<std::string> Accept(std::chrono::milliseconds bound) const {
        pollfd waiting{m_socket.Get(), POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(bound.count())) <= 0) {
            return std::nullopt;
        }
        CFd peer(accept(m_socket.Get(), nullptr, nullptr));
        std::string bytes;
        char buffer[512];
        pollfd reading{peer.Get(), POLLIN, 0};
        while (poll(&reading, 1, 5000) > 0) {
            const ssize_t n = recv(peer.Get(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

  private:
    CFd m_socket;
    uint16_t m_port = 0;
};

void SendDatagram(uint16_t port, const std::string& bytes) {
    CFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(port);
    sendto(s.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
}

std::vector<std::string> DiscoveryArgs(const CAnswerListener& listener,
                                       std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--discovery",
                                  "--discovery-listen",
                                  "127.0.0.1",
                                  "--discovery-port",
                                  "0",
                                  "--answer-port",
                                  std::to_string(listener.Port()),
                                  "--announce",
                                  "Pr\u00fcf-7:8080"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(ControllerDiscovery, AnswersTheBrowseDatagramWithItsNameAndANul) {
    CAnswerListener listener;
    CControllerProcess sim(DiscoveryArgs(listener), true);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    ASSERT_NE(sim.DiscoveryPort(), 0);
    SendDatagram(sim.DiscoveryPort(), kBrowse);
    EXPECT_EQ(listener.Accept(10s), ToUtf16Le("Pr\u00fcf-7:8080") + std::string(2, '\0'));
    const auto lines = sim.Records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["kind"], "discovery");
    EXPECT_EQ(lines[0]["method"], "Browse");
    EXPECT_EQ(lines[0]["body"], "420072006f007700730065000000");
}

TEST(ControllerDiscovery, IgnoresOtherDatagrams) {
    CAnswerListener listener;
    CControllerProcess sim(DiscoveryArgs(listener));
    ASSERT_TRUE(sim.Running()) << sim.Error();
    for (const std::string& other :
         {kBrowse.substr(0, 12), kBrowse + std::string(2, '\0'), std::string("Browse\0", 7),
          ToUtf16Le("browse") + std::string(2, '\0')}) {
        SendDatagram(sim.DiscoveryPort(), other);
    }
    EXPECT_FALSE(listener.Accept(300ms).has_value());
}

TEST(ControllerDiscovery, SilentCloseEmptyAndDelayByOptionAndControlPage) {
    struct CRow {
        const char* option;
        nlohmann::json control;
        std::optional<std::string> expected;
    } rows[] = {
        {"--discovery-silent", {{"silent", true}}, std::nullopt},
        {"--discovery-close-empty", {{"closeEmpty", true}}, std::string()},
    };
    for (const CRow& row : rows) {
        for (bool byOption : {true, false}) {
            SCOPED_TRACE(std::string(row.option) + (byOption ? " by option" : " by control page"));
            CAnswerListener listener;
            CControllerProcess sim(
                DiscoveryArgs(listener, byOption ? std::vector<std::string>{row.option}
                                                 : std::vector<std::string>{}));
            ASSERT_TRUE(sim.Running()) << sim.Error();
            if (!byOption) {
                nlohmann::json command = row.control;
                command["command"] = "discovery";
                ASSERT_EQ(sim.Control(command)["ok"], true);
            }
            SendDatagram(sim.DiscoveryPort(), kBrowse);
            EXPECT_EQ(listener.Accept(500ms), row.expected);
        }
    }
}

TEST(ControllerDiscovery, DelayedAnswerStillArrives) {
    CAnswerListener listener;
    CControllerProcess sim(DiscoveryArgs(listener, {"--discovery-delay-ms", "200"}));
    ASSERT_TRUE(sim.Running()) << sim.Error();
    SendDatagram(sim.DiscoveryPort(), kBrowse);
    EXPECT_TRUE(listener.Accept(10s).has_value());
    EXPECT_EQ(sim.Status()["discovery"]["delayMs"], 200);
}

}  // namespace
}  // namespace sorvik::test
