// The explorer's controllers stop at once whatever their controller does (killed, refused, hung,
// slow), with features watched: the unregistrations and the Disconnect finish behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <future>
#include <memory>

#include "controllers.h"
#include "event_hub.h"
#include "support/controller_process.h"
#include "support/temp_store.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// A hang guard for the stop, far above what a stop that sends nothing takes.
constexpr auto kStopBound = 3s;

struct CFault {
    const char* name;
    std::function<void(ControllerProcess&)> begin;
    int endSignal;  // sent to the controller after the stop; 0: none
};

const CFault kFaults[] = {
    {"killed", [](ControllerProcess& sim) { ::kill(sim.Pid(), SIGKILL); }, 0},
    {"refused",
     [](ControllerProcess& sim) {
         sim.Control({{"command", "fault"}, {"fault", "stop-listening:60000"}});
     },
     0},
    {"hung", [](ControllerProcess& sim) { ::kill(sim.Pid(), SIGSTOP); }, SIGCONT},
    {"slow",
     [](ControllerProcess& sim) {
         sim.Control({{"command", "fault"}, {"fault", "delay:5000"}});
     },
     0},
};

TEST(ExplorerOutage, StopsAtOnceWhateverTheControllerDoes) {
    const std::string path = "127.0.0.1\\PLC_1\\Tavix";
    for (const CFault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        ControllerProcess sim;
        ASSERT_TRUE(sim.Running()) << sim.Error();
        const TempStore store(PortSettings(sim.Port()));
        explorer::CEventHub events;
        auto controllers =
            std::make_unique<explorer::CControllers>(Plc::FromModule(SORVIK_MODULE_PATH), events);
        controllers->Watch(path, "LED");
        controllers->Watch(path, "KeySwitch");
        fault.begin(sim);
        auto stopped = std::async(std::launch::async, [&] { controllers.reset(); });
        const bool returned = stopped.wait_for(kStopBound) == std::future_status::ready;
        if (fault.endSignal != 0)
            ::kill(sim.Pid(), fault.endSignal);
        stopped.wait();
        EXPECT_TRUE(returned) << "the stop waited on the controller";
    }
}

}  // namespace
}  // namespace sorvik::test
