// One connection used from several threads at once, and callbacks that add and remove
// subscriptions of their own connection: the cases the ThreadSanitizer lane runs.
#include <gtest/gtest.h>
#include <sorvik/client.h>

#include <atomic>
#include <thread>

#include "client/client_support.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

class ClientConcurrency : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.Running()) << sim.Error(); }

    CControllerProcess sim;
    CTempStore store{ClientSettings(sim.Port())};
    Plc plc = Plc::FromModule(SORVIK_MODULE_PATH);
};

// The connection's channel fails a request that waits for another one for more than a second,
// so the library keeps its exchanges apart.
TEST_F(ClientConcurrency, ThreadsShareOneConnection) {
    const Connection connection = plc.Connect(kPlcPath);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                try {
                    if (t == 0)
                        connection.Set("KeySwitch", {{"Value", i % 2 ? "RUN" : "STOP"}});
                    else
                        connection.Get("LED");
                } catch (const Error&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(ClientConcurrency, CallbacksAddAndRemoveSubscriptions) {
    const Connection connection = plc.Connect(kPlcPath);
    std::mutex mutex;
    Subscription self;
    Subscription added;
    Changes added_changes;
    std::atomic<int> calls{0};
    {
        const std::lock_guard lock(mutex);
        self = connection.Watch("LED", [&](const Change&) {
            ++calls;
            const std::lock_guard inner(mutex);
            added = connection.Watch("KeySwitch", Into(added_changes));
            self.Cancel();  // its own subscription, from inside its callback
        });
    }
    ASSERT_TRUE(added_changes.WaitFor(1)) << "the watch added from the callback got its values";
    sim.Set("LED", "Run", "Blink");
    sim.Set("KeySwitch", "Value", "STOP");
    ASSERT_TRUE(added_changes.WaitFor(2));
    EXPECT_EQ(calls, 1) << "no call after the subscription removed itself";
    const std::lock_guard lock(mutex);
    EXPECT_FALSE(self);
    added.Cancel();
    EXPECT_EQ(Registrations(sim), 0);
}

// A callback under way on the library's thread is waited for, so that what it uses may go as
// soon as Cancel() has returned.
TEST_F(ClientConcurrency, CancelWaitsForTheCallbackUnderWay) {
    const Connection connection = plc.Connect(kPlcPath);
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    Subscription watch = connection.Watch("LED", [&](const Change&) {
        if (inside.exchange(true))
            return;
        std::this_thread::sleep_for(200ms);  // long enough for Cancel() to be waiting
        finished = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    watch.Cancel();
    EXPECT_TRUE(finished) << "Cancel() returned while the callback still ran";
}

}  // namespace
}  // namespace sorvik::test
