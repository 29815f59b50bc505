// The explorer's controllers stop at once whatever their controller does (killed, refused, hung,
// slow), with features watched: the unregistrations and the Disconnect finish behind.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "controllers.h"
#include "event_hub.h"
#include "support/controller_faults.h"
#include "support/controller_process.h"
#include "support/temp_store.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// A hang guard for the stop, far above what a stop that sends nothing takes.
constexpr auto kStopBound = 3s;

TEST(ExplorerOutage, StopsAtOnceWhateverTheControllerDoes) {
    const std::string path = "127.0.0.1\\PLC_1\\Tavix";
    for (const CControllerFault& fault : kControllerFaults) {
        SCOPED_TRACE(fault.name);
        ControllerProcess sim;
        ASSERT_TRUE(sim.Running()) << sim.Error();
        const TempStore store(PortSettings(sim.Port()));
        explorer::CEventHub events;
        auto controllers =
            std::make_unique<explorer::CControllers>(Plc::FromModule(SORVIK_MODULE_PATH), events);
        controllers->Watch(path, "LED");
        controllers->Watch(path, "KeySwitch");
        BeginFault(fault, sim);
        auto stopped = std::async(std::launch::async, [&] { controllers.reset(); });
        const bool returned = stopped.wait_for(kStopBound) == std::future_status::ready;
        EndFault(fault, sim);
        stopped.wait();
        EXPECT_TRUE(returned) << "the stop waited on the controller";
    }
}

}  // namespace
}  // namespace sorvik::test
