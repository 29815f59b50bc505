// 2,000 GetChangedFeature requests held at once by a simulator with a few threads, all answered
// by one change. Also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "messages.h"

namespace sorvik::test {
namespace {

constexpr size_t kPolls = 2000;

// Enough descriptors for the clients; bounded, and only ever raised.
void RaiseFileLimit(rlim_t wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int OpenAndSend(uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// Reads every socket to its end within `bound`; returns the decoded answers.
std::vector<std::string> ReadAll(std::vector<int>& fds, std::chrono::seconds bound) {
    std::vector<std::string> bytes(fds.size());
    std::vector<pollfd> waiting;
    for (int fd : fds) {
        waiting.push_back({fd, POLLIN, 0});
    }
    size_t open = fds.size();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(waiting.data(), waiting.size(), 100) <= 0) {
            continue;
        }
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].fd < 0 || waiting[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = recv(waiting[i].fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                bytes[i].append(buffer, static_cast<size_t>(n));
            } else {
                waiting[i].fd = -1;
                --open;
            }
        }
    }
    std::vector<std::string> answers;
    for (const std::string& b : bytes) {
        const size_t body = b.find("\r\n\r\n");
        answers.push_back(body == std::string::npos ? "" : FromUtf16Le(b.substr(body + 4)));
    }
    return answers;
}

size_t ThreadsOf(pid_t pid) {
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tasks),
                                             std::filesystem::directory_iterator()));
}

TEST(ControllerConcurrency, HoldsTwoThousandLongPollsOnAFewThreads) {
    RaiseFileLimit(kPolls + 512);
    ControllerProcess sim({"--long-poll-ms", "60000", "--threads", "4"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const std::string id = ConnectTo(sim);
    Call(sim, "RegisterFeature", id, FeatureBody("LED"), "");
    const std::string request =
        PostRequest("/goform/Request?", ToUtf16Le(Request("GetChangedFeature", {"0", id})));

    std::vector<int> fds;
    for (size_t i = 0; i < kPolls; ++i) {
        const int fd = OpenAndSend(sim.Port(), request);
        ASSERT_GE(fd, 0) << "client " << i;
        fds.push_back(fd);
    }
    ASSERT_TRUE(sim.WaitForHeld(kPolls, std::chrono::seconds(60)));
    // Main, four HTTP workers, the hold timer, the scheduler; a sanitizer may add its own.
    EXPECT_LE(ThreadsOf(sim.Pid()), 10u);

    sim.Control({{"command", "set"}, {"feature", "LED"}, {"attributes", {{"Run", "Off"}}}});
    const std::vector<std::string> answers = ReadAll(fds, std::chrono::seconds(60));
    for (int fd : fds) {
        close(fd);
    }
    size_t changed = 0;
    for (const std::string& answer : answers) {
        changed += answer.find("<Name>Run</Name><Value>Off</Value>") != std::string::npos;
    }
    EXPECT_EQ(changed, kPolls);
    EXPECT_EQ(sim.Status()["heldRequests"], 0);
}

}  // namespace
}  // namespace sorvik::test
