// sorvik-gateway --config FILE [--check]: runs until SIGTERM or SIGINT, then sends what is
// queued, says offline and exits 0.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "cap_check.h"
#include "common/malloc_arenas.h"
#include "common/signal_mask.h"
#include "gateway.h"
#include "gateway_config.h"
#include "log.h"

namespace {

using namespace std::chrono_literals;

// Returns 1 when the gateway cannot be built and 0 once a stop signal has ended the loop. The
// calling thread stays in the loop in between, so it also publishes the metrics.
int Run(const sorvik::gateway::CGatewayConfig& config) {
    // Comes before the gateway is built because a new thread inherits its creator's signal mask:
    // with the signals blocked everywhere, one stays pending until sigtimedwait below takes it.
    const sigset_t stop = sorvik::common::BlockStopSignals();
    for (const std::string& warning : sorvik::gateway::CapWarnings(config))
        sorvik::gateway::LogLine(sorvik::gateway::ELevel::kWarn, "", warning);
    std::unique_ptr<sorvik::gateway::CGateway> gateway;
    try {
        gateway = std::make_unique<sorvik::gateway::CGateway>(config);
    } catch (const std::exception& e) {
        sorvik::gateway::LogLine(sorvik::gateway::ELevel::kError, "", e.what());
        return 1;
    }
    const timespec period{static_cast<time_t>(config.metricsEvery.count()), 0};
    // A signal number ends the loop. The result is -1 when the period runs out, but also when a
    // handler for some other signal interrupts the wait, so metrics may go out early.
    while (sigtimedwait(&stop, nullptr, &period) < 0)
        gateway->PublishMetrics();
    sorvik::gateway::LogLine(sorvik::gateway::ELevel::kInfo, "", "stopping");
    gateway->Stop(5s);
    return 0;
}

}  // namespace

// Exits with 2 for a bad config or shard, with CLI11's own code for a bad command line, and
// otherwise with what Run returns, or 0 after --check.
int main(int argc, char** argv) {
    sorvik::common::LimitMallocArenas();
    CLI::App app{"sorvik-gateway: controllers to an MQTT broker"};
    std::string configPath;
    bool check = false;
    std::string shard;
    app.add_option("--config", configPath, "the gateway's TOML file")->required();
    app.add_flag("--check", check, "validate the file and print what the gateway would do");
    app.add_option("--shard", shard, "i/N: this gateway's share, in place of the file's");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError& e) {
        // What came unasked may be a secret (--password X), so it is not repeated.
        std::cerr << "sorvik-gateway: unexpected arguments (not shown); the options are --config, "
                     "--check and --shard, and a password goes in the config file (password, "
                     "password_env or password_file)\n";
        // ExtrasError derives from ParseError, so its handler must stay first: the general one
        // would let CLI11 print the arguments.
        return e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        // --help arrives here too, as a ParseError whose exit prints the help and returns 0.
        return app.exit(e);
    }

    sorvik::gateway::CGatewayConfig config;
    try {
        config = sorvik::gateway::LoadConfig(configPath);
    } catch (const sorvik::gateway::CConfigError& e) {
        // A file that could not be read has no line to point at; its reason names it.
        std::cerr << "sorvik-gateway: "
                  << (e.Line() > 0 ? configPath + ":" + std::to_string(e.Line()) + ": " : "")
                  << e.Reason() << "\n";
        return 2;
    }
    if (!shard.empty()) {
        const std::optional<sorvik::gateway::CGatewayShard> given =
            sorvik::gateway::ParseShard(shard);
        if (!given) {
            std::cerr << "sorvik-gateway: --shard must be i/N with 0 <= i < N\n";
            return 2;
        }
        // Set before the branch on check, so that --check describes the same share that a real run
        // would take.
        config.SetShard(*given);
    }
    if (check) {
        std::cout << sorvik::gateway::Describe(config);
        for (const std::string& warning : sorvik::gateway::CapWarnings(config))
            std::cout << "warning: " << warning << "\n";
        // Cap warnings do not change the exit code: only a config or option that is refused makes
        // --check fail.
        return 0;
    }
    return Run(config);
}
