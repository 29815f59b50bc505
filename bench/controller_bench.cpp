// GetFeature requests per second that sorvik-controller serves on loopback, with 1, 8 and 64
// clients at once; each request is a fresh HTTP/1.0 connection, as the component makes them.
#include <benchmark/benchmark.h>

#include <string>

#include "controller/messages.h"
#include "support/controller_process.h"
#include "support/raw_http.h"

namespace {

using sorvik::test::CControllerProcess;
using sorvik::test::Field;

// The member initialiser starts the simulator before the constructor body runs, so the Connect
// below has a port to talk to. After construction every benchmark thread only reads the fixture,
// sending the same bytes under the same connection id.
struct CFixture {
    CControllerProcess sim{{"--threads", "4"}};
    std::string request;

    CFixture() {
        const std::string connect =
            "<Message><Header><ClientID>bench-1</ClientID><Result></Result><Method>Connect"
            "</Method></Header><Body><PLC><Name>PLC_1</Name><Type>Tavix</Type></PLC></Body>"
            "</Message>";
        const std::string id =
            Field(sorvik::test::PostMessage(sim.Port(), connect).text, "ConnectionID").value_or("");
        // Built and converted to UTF-16LE once, so the timed loop pays for the exchange and not
        // for composing the message.
        request = sorvik::test::PostRequest(
            "/goform/Request?",
            sorvik::test::ToUtf16Le(
                "<Message><Header><ClientID>bench-1</ClientID><ConnectionID>" + id +
                "</ConnectionID><Result></Result><Method>GetFeature</Method></Header><Body>"
                "<Feature><Name>LED</Name></Feature></Body></Message>"));
    }
};

// A function-local static is initialised once even when 64 threads enter together; the others wait
// until the Connect is done.
CFixture& Shared() {
    static CFixture fixture;
    return fixture;
}

void BM_GetFeature(benchmark::State& state) {
    CFixture& fixture = Shared();
    if (!fixture.sim.Running()) {
        state.SkipWithError(fixture.sim.Error().c_str());
        return;
    }
    for (auto _ : state) {
        const auto reply = sorvik::test::SendRaw(fixture.sim.Port(), fixture.request);
        // An HTTP 200 can still carry a refused request, so the Result element has to say OK as
        // well.
        if (reply.status != 200 || reply.text.find("<Result>OK</Result>") == std::string::npos) {
            state.SkipWithError("GetFeature failed");
            break;
        }
    }
    // Each thread reports its own iterations; the library adds them up into one rate.
    state.SetItemsProcessed(state.iterations());
}
// Clients spend much of an exchange waiting on the socket, so the rate needs wall time, not CPU
// time.
BENCHMARK(BM_GetFeature)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace
