// What a connection holds of the process's descriptors against sorvik-controller: none while it
// is idle, one socket while its poller's long poll waits, none after the release. The first
// exchange of the process opens the transfers' shared descriptors; the counts start after it.
// Beside it, many pollers and callers share the transfers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "registration_session.h"

namespace sorvik::test {
namespace {

class Descriptors : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(session.sim.Running()) << session.sim.Error();
        auto warm = ConnectionRef::Adopt(session.Connect());
        ASSERT_NE(warm.Get(), nullptr);
    }

    // Waits until the process holds `extra` descriptors more than at the start.
    testing::AssertionResult Holds(size_t extra) {
        if (WaitUntil([&] { return DescriptorCount() == base + extra; }, seconds(10)))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << DescriptorCount() - base << " extra descriptors";
    }

    CLeftovers baseline = CLeftovers::Baseline();
    CRegistrationSession session{{"--long-poll-ms", "20000"}};
    size_t base = 0;
};

TEST_F(Descriptors, OneSocketPerPollingConnectionNoneIdle) {
    CFakeSink sink;
    base = DescriptorCount();
    auto first = ConnectionRef::Adopt(session.Connect());
    auto second = ConnectionRef::Adopt(session.Connect());
    ASSERT_NE(first.Get(), nullptr);
    ASSERT_NE(second.Get(), nullptr);
    EXPECT_TRUE(Holds(0)) << "two idle connections";
    EXPECT_EQ(Read(first.Get(), u"LED"), 0);
    EXPECT_TRUE(Holds(0)) << "after an exchange";

    LONG id = 0;
    ASSERT_EQ(Register(first.Get(), &sink, u"LED", 1, &id), 0);
    ASSERT_TRUE(session.sim.WaitForHeld(1));
    EXPECT_TRUE(Holds(1)) << "one long poll held";
    ASSERT_EQ(Register(second.Get(), &sink, u"KeySwitch", 2, &id), 0);
    ASSERT_TRUE(session.sim.WaitForHeld(2));
    EXPECT_TRUE(Holds(2)) << "two long polls held";
    EXPECT_EQ(Read(second.Get(), u"LED"), 0) << "the caller's channel beside its poller";
    EXPECT_TRUE(Holds(2)) << "after an exchange beside the long polls";

    first.Reset();
    second.Reset();
    EXPECT_TRUE(NothingLeftBeyond(baseline));
    EXPECT_TRUE(Holds(0)) << "after the release";
}

// A dozen pollers wait on the shared transfers while callers read on the same connections; one
// change reaches every sink, and every caller's exchange succeeds.
TEST(SharedTransfersConcurrency, PollersAndCallersAtOnce) {
    constexpr int kConnections = 12;
    constexpr int kReads = 5;
    const CLeftovers baseline = CLeftovers::Baseline();
    CRegistrationSession session{{"--long-poll-ms", "20000"}};
    ASSERT_TRUE(session.sim.Running()) << session.sim.Error();
    std::vector<CFakeSink> sinks(kConnections);
    std::vector<ConnectionRef> connections(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        connections[i] = ConnectionRef::Adopt(session.Connect());
        ASSERT_NE(connections[i].Get(), nullptr);
        LONG id = 0;
        ASSERT_EQ(Register(connections[i].Get(), &sinks[i], u"LED", i, &id), 0);
    }
    ASSERT_TRUE(session.sim.WaitForHeld(kConnections));

    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kConnections; ++i) {
        callers.emplace_back([&, i] {
            for (int read = 0; read < kReads; ++read) {
                if (Read(connections[i].Get(), u"KeySwitch") != 0)
                    ++failures;
            }
        });
    }
    session.sim.Set("LED", "Run", "Off");
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kConnections; ++i) {
        EXPECT_TRUE(WaitUntil([&] { return !sinks[i].Changes().empty(); }, seconds(10)))
            << "sink " << i << " got no change";
    }
    connections.clear();
    EXPECT_TRUE(NothingLeftBeyond(baseline));
}

}  // namespace
}  // namespace sorvik::test
