// Controllers on loopback for the benchmarks of many monitored connections: one simulator
// listening on several addresses (127.0.0.1, 127.0.0.2, ...), on the one port it picked, which
// the component's store names. Connection i goes to the controller at address i modulo the
// addresses, so that no server holds more of them than the component lets it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "component_calls.h"
#include "messaging/sorvik_app.h"
#include "plc/plc.h"
#include "support/controller_process.h"
#include "support/temp_store.h"

using namespace sorvik::core;

namespace sorvik::bench {

class CLoopbackPlant {
  public:
    // storeLines: value lines of the store besides the port, each ending in a line break.
    explicit CLoopbackPlant(size_t addresses, int threads = 2, const std::string& storeLines = {})
        : m_addresses(addresses), m_sim(Arguments(addresses, threads)) {
        if (!m_sim.Running())
            return;
        m_store = std::make_unique<test::CTempStore>(test::PortSettings(m_sim.Port()) + storeLines);
        m_plc = std::make_unique<CIPlc>(TheApp());
    }

    bool Ready() const { return m_plc != nullptr; }
    const std::string& Error() const { return m_sim.Error(); }

    std::string Path(size_t i) const { return Address(i % m_addresses) + "\\PLC_1\\Tavix"; }
    IFeature* Connect(size_t i) {
        const std::string path = Path(i);
        return bench::Connect(*m_plc, std::u16string(path.begin(), path.end()));
    }
    bool WaitForHeld(size_t count) const {
        return m_sim.WaitForHeld(count, std::chrono::seconds(60));
    }
    void Change(const std::string& value) const { m_sim.Set("LED", "Run", value); }

    static std::string Address(size_t i) { return "127.0.0." + std::to_string(i + 1); }

  private:
    static std::vector<std::string> Arguments(size_t addresses, int threads) {
        std::vector<std::string> args{"--long-poll-ms", "120000", "--threads",
                                      std::to_string(threads)};
        for (size_t i = 0; i < addresses; ++i) {
            args.push_back("--bind");
            args.push_back(Address(i));
        }
        return args;
    }

    const size_t m_addresses;
    test::CControllerProcess m_sim;
    std::unique_ptr<test::CTempStore> m_store;
    // Made once the store names the port: the object reads its settings when it is made.
    std::unique_ptr<CIPlc> m_plc;
};

}  // namespace sorvik::bench
