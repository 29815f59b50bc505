// One real multicast discovery, inside a private network namespace that has nothing but lo and
// a multicast route on it: the test runs itself again under `unshare -n`.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sorvik/efp_error.h>

#include <cstdlib>
#include <memory>

#include "plc/plc.h"
#include "plc_test_support.h"
#include "support/controller_process.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using namespace plc_test;
using sorvik::test::CControllerProcess;
using sorvik::test::CTempStore;

// Set only for the inner run; the test looks at it to tell which of its two roles it has.
constexpr const char* kInside = "SORVIK_PLC_TEST_PRIVATE_NETWORK";
constexpr const char* kPrepare = "ip link set lo up && ip route add 224.0.0.0/4 dev lo";

// The datagram may go to a group only where no interface but lo exists (asked of the kernel:
// /sys still shows the namespace it was mounted in).
bool OnlyLoopback() {
    // The array ends with an entry whose if_index is 0 and must be released with if_freenameindex.
    // If the kernel gives no list, the answer is false, so that no datagram is sent on a guess.
    struct if_nameindex* interfaces = ::if_nameindex();
    if (interfaces == nullptr)
        return false;
    bool onlyLo = true;
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i)
        onlyLo = onlyLo && std::string(i->if_name) == "lo";
    ::if_freenameindex(interfaces);
    return onlyLo;
}

std::string Self() {
    char path[4096] = {};
    // readlink adds no terminator, so the string is built from the returned size. A failure gives
    // an empty path.
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, static_cast<size_t>(size)) : std::string();
}

std::string ThisTest() {
    // This is null outside a running test, so ThisTest may only be called from a test body.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

int ExitCodeOf(const std::string& command) {
    // system returns a wait status and not the exit code. A shell ended by a signal has no exit
    // code and gives -1, which never equals the expected 0.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A member of the default group on lo that reads the time-to-live the datagram came with.
class CGroupListener {
  public:
    CGroupListener() {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets this socket share the UDP port with other sockets that set it too.
        // IP_RECVTTL makes the kernel attach the time-to-live as a control message, the only place
        // ReceivedTtl can find it.
        const int on = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(m_socket, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(4567);
        ::inet_pton(AF_INET, "234.5.6.7", &address.sin_addr);
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ip_mreq membership{};
        membership.imr_multiaddr = address.sin_addr;
        ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
        m_joined = ::setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                                sizeof membership) == 0;
    }
    ~CGroupListener() { ::close(m_socket); }

    bool Joined() const { return m_joined; }

    // The time-to-live of the first datagram, or -1 when none came within the bound.
    int ReceivedTtl(std::string& bytes) const {
        pollfd waiting{m_socket, POLLIN, 0};
        if (::poll(&waiting, 1, 15000) != 1)
            return -1;
        char data[512];
        // The CMSG macros read this buffer as cmsghdr structures, so it needs their alignment.
        alignas(cmsghdr) char control[64];
        iovec io{data, sizeof data};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(m_socket, &message, 0);
        if (size < 0)
            return -1;
        bytes.assign(data, static_cast<size_t>(size));
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                return *reinterpret_cast<int*>(CMSG_DATA(c));
        }
        return -1;
    }

  private:
    int m_socket = -1;
    bool m_joined = false;
};

std::unique_ptr<CControllerProcess> Answerer(const std::string& name,
                                             std::vector<std::string> extra = {}) {
    // No listen address, discovery port or answer port is passed, so the simulators run on their
    // defaults, which have to match those of Browse.
    std::vector<std::string> args = {"--discovery", "--discovery-interface", "127.0.0.1",
                                     "--announce", name};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<CControllerProcess>(std::move(args), true);
}

// Inside the private network: the default group, request and answer ports.
void DiscoverThroughTheGroup() {
    // This is the last guard before sending: a failed ASSERT leaves the function, and Browse is
    // never reached.
    ASSERT_TRUE(OnlyLoopback()) << "an interface besides lo is up: no datagram is sent";
    const auto first = Answerer("alpha");
    const auto second = Answerer("beta", {"--discovery-delay-ms", "500"});
    ASSERT_TRUE(first->Running()) << first->Error();
    ASSERT_TRUE(second->Running()) << second->Error();
    // The first simulator's port becomes Port_New. beta announces no port, so its URL below
    // carries that port too, although beta is another process.
    const CTempStore store(sorvik::test::PortSettings(first->Port()));
    // The membership has to exist before Browse sends, because a datagram to a group is not kept
    // for later members.
    const CGroupListener member;
    ASSERT_TRUE(member.Joined());
    CIPlc plc(sorvik::test::TestApp());
    CVariant names, states;
    SetTexts(names.value, {Ole("*#D4_uPgP@*")});
    LONG result = -1;
    std::string bytes;
    int ttl = -1;
    std::thread listener([&] { ttl = member.ReceivedTtl(bytes); });
    EXPECT_EQ(plc.Browse(&names.value, &states.value, &result), S_OK);
    // ttl and bytes are written by the listener thread, so they may be read only after this join.
    listener.join();
    EXPECT_EQ(result, EfpCode(EFP_SUCCESS));
    // Linux sends multicast with a time-to-live of 1 unless the sender sets another, so 64 shows
    // that Browse sets it.
    EXPECT_EQ(ttl, 64);
    // The length is given because the text contains nulls; without it the string would end after
    // the B.
    EXPECT_EQ(bytes, std::string("B\0r\0o\0w\0s\0e\0\0\0", 14));
    const std::string port = std::to_string(first->Port());
    const std::vector<OleString> paths = Strings(names.value);
    // Each controller gives two paths, so indexes 0 and 2 are the first path of alpha and of beta.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], Ole("http://alpha:" + port + "//goform/Request\\PLC_1\\Tavix"));
    EXPECT_EQ(paths[2], Ole("http://beta:" + port + "//goform/Request\\PLC_1\\Tavix"));
    const std::vector<CHostEntry> table = plc.GetHostTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].name, Ole("alpha"));
    EXPECT_EQ(table[1].name, Ole("beta"));
    EXPECT_EQ(table[1].address, Ole("127.0.0.1"));
}

TEST(BrowseMulticast, FindsControllersThroughTheGroupInAPrivateNetwork) {
    // The inner run takes this branch and returns, which keeps the test from starting itself again
    // without end.
    if (std::getenv(kInside) != nullptr) {
        DiscoverThroughTheGroup();
        return;
    }
    // A trial run of the preparation alone tells a machine that cannot do this, which skips the
    // test, from a real failure. Its namespace disappears with the shell.
    if (ExitCodeOf(std::string("unshare -n sh -c '") + kPrepare + "' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private network namespace here (unshare -n with lo up and a "
                        "multicast route failed), and a group is never used outside one";
    // The path of this binary follows the quoted script and reaches it as $0. exec puts the test
    // in the shell's place, so its exit code comes back through timeout, which itself gives 124
    // after two minutes. The filter limits the inner run to this one test.
    const std::string command = std::string("timeout 120 unshare -n sh -c '") + kPrepare +
                                " && exec env " + kInside +
                                "=1 \"$0\" --gtest_filter=" + ThisTest() + "' " + Self();
    EXPECT_EQ(ExitCodeOf(command), 0) << "the run inside the private network failed (output above)";
}

}  // namespace
