// The explorer's threads with 50 watched controllers: the component's pollers, one per watched
// connection, and a constant of its own, however many controllers the page watches.
#include <gtest/gtest.h>
#include <sorvik/client.h>

#include "controllers.h"
#include "event_hub.h"
#include "explorer_server.h"
#include "support/controller_process.h"
#include "support/loopback_binds.h"
#include "support/temp_store.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

constexpr int kControllers = 50;
// The executor: its timer, 8 workers, 2 callback threads; the server's epoll thread, its 8
// workers and the streams' ticker.
constexpr size_t kOwnThreads = (1 + 8 + 2) + 1 + explorer::CExplorerServer::kWorkerCount + 1;

TEST(ExplorerThreads, AreThePollersAndAConstant) {
    CControllerProcess sim(LoopbackBinds(kControllers));
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const CTempStore store(PortSettings(sim.Port()));
    const size_t before = ThreadBaseline();
    {
        explorer::CEventHub events;
        explorer::CControllers controllers(Plc::FromModule(SORVIK_MODULE_PATH), events);
        explorer::CExplorerServer server(controllers, events, explorer::CServerOptions{});
        for (int i = 1; i <= kControllers; ++i)
            controllers.Watch("127.0.0." + std::to_string(i) + "\\PLC_1\\Tavix", "LED");
        const size_t expected = before + kControllers + kOwnThreads;
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == expected; }))
            << ThreadCount() - before << " threads, not " << kControllers << " pollers and "
            << kOwnThreads;
        controllers.Stop();
    }
}

}  // namespace
}  // namespace sorvik::test
