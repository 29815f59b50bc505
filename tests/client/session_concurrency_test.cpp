// A Session's watches added and removed from several threads and from inside its callbacks
// while it loses and restores its controller: the cases the ThreadSanitizer lane runs.
#include <gtest/gtest.h>
#include <sorvik/client.h>

#include <atomic>
#include <thread>

#include "client/client_support.h"

namespace sorvik::test {
namespace {

class SessionConcurrency : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.Running()) << sim.Error(); }

    CControllerProcess sim{{"--long-poll-ms", "300"}};
    CTempStore store{ClientSettings(sim.Port())};
    Plc plc = Plc::FromModule(SORVIK_MODULE_PATH);
};

TEST_F(SessionConcurrency, WatchesComeAndGoFromThreadsAndCallbacksAcrossAnOutage) {
    std::mutex mutex;
    std::vector<Subscription> addedByCallback;
    Changes added;
    CCollected<SessionState> states;
    std::atomic<bool> restored{false};
    Subscription self;
    std::atomic<int> selfCalls{0};
    Session session(plc, kPlcPath,
                    [&](const SessionEvent& event) {
                        if (event.state == SessionState::kRestored) {
                            const std::lock_guard lock(mutex);
                            addedByCallback.push_back(session.Watch("KeySwitch", Into(added)));
                            restored = true;
                        }
                        states.Add(event.state);
                    },
                    {20ms, 2.0, 200ms, 0.2, 0});
    {
        const std::lock_guard lock(mutex);
        self = session.Watch("LED", [&](const Change&) {
            ++selfCalls;
            const std::lock_guard inner(mutex);
            self.Cancel();
        });
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            // Until the outage is over, and a bound.
            for (int i = 0; i < 400 && !restored; ++i) {
                try {
                    Subscription watch =
                        session.Watch((i + t) % 2 ? "LED" : "AutoStart", [](const Change&) {});
                    if (i % 3 == 0)
                        watch.Cancel();
                } catch (const Error& e) {
                    ADD_FAILURE() << e.what();
                    ++failures;
                }
            }
        });
    }
    sim.Control({{"command", "fault"}, {"fault", "http500@GetChangedFeature*1"}});
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(added.WaitFor(1)) << "the watch added by the kRestored callback got its values";
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(selfCalls, 1) << "the watch that removed itself was called once";
    const std::vector<SessionState> seen = states.Items();
    EXPECT_NE(std::find(seen.begin(), seen.end(), SessionState::kLost), seen.end());
    const std::lock_guard lock(mutex);
    addedByCallback.clear();
}

}  // namespace
}  // namespace sorvik::test
