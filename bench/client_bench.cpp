// One Get through the client library beside one GetFeature through the component's raw
// interface, both on connections of one module loaded by path, against sorvik-controller on
// loopback: the library's cost shows as the ratio of the two.
#include <benchmark/benchmark.h>
#include <sorvik/client.h>
#include <sorvik/owners.h>
#include <sorvik/sorvik.h>

#include <memory>
#include <optional>

#include "support/controller_process.h"
#include "support/temp_store.h"

namespace {

using sorvik::test::CControllerProcess;
using sorvik::test::CTempStore;
using sorvik::test::PortSettings;

constexpr const char* kPath = "127.0.0.1\\PLC_1\\Tavix";

// The simulator, a store that points at it and two connections; all of it lives for the run.
class CSetup {
  public:
    CSetup() : m_store(PortSettings(m_sim.Port())) {
        if (!m_sim.Running())
            return;
        try {
            m_plc.emplace(sorvik::Plc::FromModule(SORVIK_MODULE_PATH));
            m_library.emplace(m_plc->Connect(kPath));
            m_raw.emplace(m_plc->Connect(kPath));
        } catch (const sorvik::Error& e) {
            m_error = e.what();
        }
    }

    const std::string& Error() const { return m_error; }
    bool Ready() const { return m_raw.has_value(); }
    const sorvik::Connection& Library() const { return *m_library; }
    IFeature* Raw() const { return m_raw->Raw(); }

  private:
    CControllerProcess m_sim;
    CTempStore m_store;
    std::optional<sorvik::Plc> m_plc;
    std::optional<sorvik::Connection> m_library;
    std::optional<sorvik::Connection> m_raw;
    std::string m_error = "sorvik-controller did not start";
};

CSetup& TheSetup() {
    static CSetup setup;
    return setup;
}

bool Skip(benchmark::State& state) {
    if (TheSetup().Ready())
        return false;
    state.SkipWithError(TheSetup().Error().c_str());
    return true;
}

void BM_GetThroughTheClientLibrary(benchmark::State& state) {
    if (Skip(state))
        return;
    const sorvik::Connection& connection = TheSetup().Library();
    for (auto _ : state) {
        sorvik::Attributes attributes = connection.Get("LED");
        benchmark::DoNotOptimize(attributes);
    }
}
BENCHMARK(BM_GetThroughTheClientLibrary)->UseRealTime();

void BM_GetFeatureThroughTheRawInterface(benchmark::State& state) {
    if (Skip(state))
        return;
    IFeature* connection = TheSetup().Raw();
    const sorvik::UniqueBstr name(SysAllocString(OLESTR("LED")));
    for (auto _ : state) {
        sorvik::UniqueVariant names;
        sorvik::UniqueVariant values;
        LONG result = -1;
        connection->GetFeature(name.Get(), names.Get(), values.Get(), &result);
        if (result != 0)
            state.SkipWithError("GetFeature failed");
    }
}
BENCHMARK(BM_GetFeatureThroughTheRawInterface)->UseRealTime();

}  // namespace
