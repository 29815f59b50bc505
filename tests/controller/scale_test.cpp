// 2,000 GetChangedFeature requests held at once by a simulator with a few threads, all answered
// by one change. Also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "messages.h"
#include "raw_client.h"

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

size_t ThreadsOf(pid_t pid) {
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tasks),
                                             std::filesystem::directory_iterator()));
}

TEST(ControllerConcurrency, HoldsTwoThousandLongPollsOnAFewThreads) {
    RaiseFileLimit(kPolls + 512);
    CControllerProcess sim({"--long-poll-ms", "60000", "--threads", "4"});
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
