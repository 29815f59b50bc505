// The executor under a Plc: a host's work queues in order and one job at a time on a bounded
// pool, ending a queue never waits, and a Plc's threads are its options however many sessions
// run on it. ExecutorConcurrency, for the ThreadSanitizer lane: sessions started and ended on
// a few workers while their callbacks run.
#include <gtest/gtest.h>
#include <sorvik/client.h>

#include <atomic>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>

#include "client/client_support.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

PlcOptions Options(unsigned workers, unsigned callbackThreads) {
    return {.module = SORVIK_MODULE_PATH, .workers = workers, .callbackThreads = callbackThreads};
}

// Jobs that note their order and how many of their queue, and of all, run at once.
class CJobLog {
  public:
    explicit CJobLog(size_t queues) : m_order(queues), m_running(queues) {}

    std::function<void()> Job(size_t queue, int index) {
        return [this, queue, index] {
            const int mine = ++m_running[queue];
            const int all = ++m_all;
            Raise(m_mostOfOne, mine);
            Raise(m_mostOfAll, all);
            std::this_thread::yield();
            {
                const std::lock_guard lock(m_mutex);
                m_order[queue].push_back(index);
            }
            --m_all;
            --m_running[queue];
            ++m_done;
        };
    }
    int Done() const { return m_done; }
    int MostOfOne() const { return m_mostOfOne; }
    int MostOfAll() const { return m_mostOfAll; }
    std::vector<int> Order(size_t queue) const {
        const std::lock_guard lock(m_mutex);
        return m_order[queue];
    }

  private:
    static void Raise(std::atomic<int>& most, int now) {
        int seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }

    mutable std::mutex m_mutex;
    std::vector<std::vector<int>> m_order;
    std::vector<std::atomic<int>> m_running;
    std::atomic<int> m_all{0};
    std::atomic<int> m_mostOfOne{0};
    std::atomic<int> m_mostOfAll{0};
    std::atomic<int> m_done{0};
};

TEST(ExecutorJobs, JobsOfAQueueRunInOrderOneAtATimeOnTheBoundedPool) {
    constexpr size_t kQueues = 6;
    constexpr int kJobs = 200;
    const Plc plc = Plc::Open(Options(3, 1));
    CJobLog log(kQueues);
    std::vector<std::unique_ptr<WorkQueue>> queues;
    for (size_t q = 0; q < kQueues; ++q)
        queues.push_back(std::make_unique<WorkQueue>(plc));
    for (int i = 0; i < kJobs; ++i) {
        for (size_t q = 0; q < kQueues; ++q)
            queues[q]->Post(log.Job(q, i));
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Done() == kJobs * static_cast<int>(kQueues); }));
    std::vector<int> expected(kJobs);
    std::iota(expected.begin(), expected.end(), 0);
    for (size_t q = 0; q < kQueues; ++q)
        EXPECT_EQ(log.Order(q), expected) << "queue " << q;
    EXPECT_EQ(log.MostOfOne(), 1) << "a queue ran two jobs at once";
    EXPECT_LE(log.MostOfAll(), 3) << "more jobs ran at once than the pool has workers";
}

TEST(ExecutorJobs, EndingAQueueNeverWaitsForTheJobUnderWayAndDropsTheRest) {
    const Plc plc = Plc::Open(Options(1, 1));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> begun;
    std::atomic<bool> laterRan{false};
    auto queue = std::make_unique<WorkQueue>(plc);
    queue->Post([&begun, released] {
        begun.set_value();
        released.wait();
    });
    queue->Post([&laterRan] { laterRan = true; });
    queue->PostAfter(1ms, [&laterRan] { laterRan = true; });
    begun.get_future().wait();
    // A hang guard: a queue that waited for its job would return only after the release.
    auto ended = std::async(std::launch::async, [&] { queue.reset(); });
    const bool returned = ended.wait_for(5s) == std::future_status::ready;
    release.set_value();
    ended.wait();
    EXPECT_TRUE(returned) << "the end of the queue waited for its job";
    // The one worker runs a marker only after what the ended queue might still have run.
    std::promise<void> marker;
    WorkQueue other(plc);
    other.PostAfter(20ms, [&marker] { marker.set_value(); });
    marker.get_future().wait();
    EXPECT_FALSE(laterRan) << "a job of an ended queue ran";
}

TEST(ExecutorJobs, AJobThatThrowsLeavesItsQueueWorking) {
    const Plc plc = Plc::Open(Options(1, 1));
    WorkQueue queue(plc);
    std::promise<void> next;
    queue.Post([] { throw std::runtime_error("a job's own failure"); });
    queue.Post([&next] { next.set_value(); });
    EXPECT_EQ(next.get_future().wait_for(20s), std::future_status::ready);
}

// The component's pollers are its own (one per watched connection); the library adds its
// timer, workers and callback threads, once per Plc.
TEST(ExecutorJobs, APlcsThreadsAreItsOptionsHoweverManySessionsRunOnIt) {
    CControllerProcess sim{{"--long-poll-ms", "300"}};
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const CTempStore store(ClientSettings(sim.Port()));
    const size_t before = ThreadBaseline();
    const Plc plc = Plc::Open(Options(3, 2));
    EXPECT_EQ(ThreadCount(), before + 1 + 3 + 2);
    // A session watches its connection for the loss, which starts the component's poller.
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < 10; ++i)
        sessions.push_back(std::make_unique<Session>(plc, kPlcPath));
    EXPECT_EQ(ThreadCount(), before + 6 + 10) << "a session brought threads of its own";
}

// A few workers carry many sessions that start, watch, change and end while their callbacks
// run; no callback of a session runs once its end has returned.
TEST(ExecutorConcurrency, SessionsStartAndEndWhileCallbacksRun) {
    CControllerProcess sim{{"--long-poll-ms", "100", "--change", "LED.Run=Off,On@20"}};
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const CTempStore store(ClientSettings(sim.Port()));
    const Plc plc = Plc::Open(Options(2, 2));
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    constexpr int kRounds = 6;
    constexpr int kSessions = 4;
    for (int round = 0; round < kRounds; ++round) {
        struct CRun {
            std::atomic<bool> ended{false};
            std::unique_ptr<Session> session;
            Subscription watch;
        };
        std::vector<std::unique_ptr<CRun>> runs;
        for (int s = 0; s < kSessions; ++s) {
            auto run = std::make_unique<CRun>();
            CRun& r = *run;
            const auto note = [&calls, &late, &r] {
                ++calls;
                if (r.ended)
                    ++late;
            };
            r.session = std::make_unique<Session>(
                plc, kPlcPath, [note](const SessionEvent&) { note(); }, Backoff{},
                s % 2 ? SessionStart::kWhenReachable : SessionStart::kOrThrow);
            r.watch = r.session->Watch("LED", [note, &r](const Change&) {
                note();
                r.session->State();
            });
            runs.push_back(std::move(run));
        }
        const int seen = calls;
        ASSERT_TRUE(WaitUntil([&] { return calls >= seen + 2 * kSessions; }));
        // Half end from this thread, half from a thread of their own, at once.
        std::vector<std::thread> enders;
        for (int s = 0; s < kSessions; ++s) {
            CRun& r = *runs[s];
            const auto end = [&r] {
                r.watch = Subscription();
                r.session.reset();
                r.ended = true;
            };
            if (s % 2)
                enders.emplace_back(end);
            else
                end();
        }
        for (std::thread& t : enders)
            t.join();
    }
    EXPECT_EQ(late, 0) << "a callback ran after its session had ended";
}

}  // namespace
}  // namespace sorvik::test
