// The explorer's controllers stop at once whatever their controller does (killed, refused, hung,
// slow), with features watched: the unregistrations and the Disconnect finish behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>

#include "controllers.h"
#include "event_hub.h"
#include "support/controller_faults.h"
#include "support/controller_process.h"
#include "support/temp_store.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

// A hang guard for the stop, far above what a stop that sends nothing takes.
constexpr auto kStopBound = 3s;

const CControllerFault& Hung() {
    return *std::find_if(std::begin(kControllerFaults), std::end(kControllerFaults),
                         [](const CControllerFault& f) { return f.name == std::string("hung"); });
}

// A call of the page that the controller took and never answers, before the whole controller
// hangs: the stop must not wait for it either. Its session watches nothing, so that no read of
// its own reaches the controller meanwhile.
void BeginWaitingCall(explorer::CControllers& controllers, const std::string& path,
                      CControllerProcess& sim, std::future<void>& call) {
    sim.Control({{"command", "fault"}, {"fault", "hang@GetFeature"}});
    const size_t before = sim.Records("GetFeature").size();
    call = std::async(std::launch::async, [&controllers, path] {
        try {
            controllers.Read(path, "LED");
        } catch (const Error&) {
            // The stop's answer.
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return sim.Records("GetFeature").size() > before; }));
    BeginFault(Hung(), sim);
}

TEST(ExplorerOutage, StopsAtOnceWhateverTheControllerDoes) {
    const std::string path = "127.0.0.1\\PLC_1\\Tavix";
    for (const CStopRow& row : StopRows()) {
        SCOPED_TRACE(row.name);
        CControllerProcess sim({}, true);
        ASSERT_TRUE(sim.Running()) << sim.Error();
        const CTempStore store(PortSettings(sim.Port()));
        explorer::CEventHub events;
        auto controllers =
            std::make_unique<explorer::CControllers>(Plc::FromModule(SORVIK_MODULE_PATH), events);
        std::future<void> call;
        if (row.fault) {
            controllers->Watch(path, "LED");
            controllers->Watch(path, "KeySwitch");
            BeginFault(*row.fault, sim);
        } else {
            controllers->Features(path);
            BeginWaitingCall(*controllers, path, sim, call);
        }
        auto stopped = std::async(std::launch::async, [&] { controllers.reset(); });
        const bool returned = stopped.wait_for(kStopBound) == std::future_status::ready;
        const bool answered =
            !call.valid() || call.wait_for(kStopBound) == std::future_status::ready;
        EndFault(row.fault ? *row.fault : Hung(), sim);
        stopped.wait();
        EXPECT_TRUE(returned) << "the stop waited on the controller";
        EXPECT_TRUE(answered) << "the waiting call was not answered at the stop";
        sim.Stop();
        if (call.valid())
            call.wait();
    }
}

}  // namespace
}  // namespace sorvik::test
