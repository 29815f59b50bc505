// The gateway's threads with 50 watched controllers: the component's pollers, one per watched
// connection, and a constant of its own, however many controllers it has.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>

#include "gateway_fixture.h"
#include "support/loopback_binds.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

constexpr int kControllers = 50;
// main; the executor: its timer, 8 workers, 2 callback threads; the broker's sender and the
// outbox's writer; Paho's sending and receiving threads.
constexpr size_t kOwnThreads = 1 + (1 + 8 + 2) + 2 + 2;

size_t ThreadsOf(pid_t pid) {
    namespace fs = std::filesystem;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    return static_cast<size_t>(std::distance(fs::directory_iterator(tasks), {}));
}

TEST_F(GatewayProgram, ThreadsAreThePollersAndAConstant) {
    StartBroker();
    // The store goes first: it gives the environment back as it was before it.
    m_store.reset();
    m_sim = std::make_unique<CControllerProcess>(LoopbackBinds(kControllers));
    ASSERT_TRUE(m_sim->Running()) << m_sim->Error();
    m_store = std::make_unique<CTempStore>(PortSettings(m_sim->Port()));
    std::string controllers;
    for (int i = 0; i < kControllers; ++i) {
        controllers += "[[controller]]\nname = \"c" + std::to_string(i) + "\"\nhost = \"127.0.0." +
                       std::to_string(i + 1) + "\"\ncontroller = \"PLC_1\"\nwatch = [\"LED\"]\n";
    }
    CChildProcess gw = StartGateway(WriteConfig({}, {}, controllers));
    const auto connected = [&] {
        std::set<std::string> seen;
        for (const CReceived& r : m_sub->All()) {
            const nlohmann::json status = r.topic.ends_with("/status") ? r.Json() : nullptr;
            if (status.is_object() && status.value("state", "") == "connected")
                seen.insert(r.topic);
        }
        return seen.size() == kControllers;
    };
    ASSERT_TRUE(WaitUntil(connected)) << gw.Log();
    // The pollers start as the watches register, a moment after each connection.
    const bool settled =
        WaitUntil([&] { return ThreadsOf(gw.Pid()) == kControllers + kOwnThreads; });
    EXPECT_TRUE(settled) << ThreadsOf(gw.Pid()) << " threads, not " << kControllers
                         << " pollers and " << kOwnThreads;
    EXPECT_EQ(gw.Stop(), 0) << gw.Log();
}

}  // namespace
}  // namespace sorvik::test
