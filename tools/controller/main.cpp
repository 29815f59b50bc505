// sorvik-controller: a controller simulator for trying Sorvik without hardware, and the peer of
// every integration test.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "changes.h"
#include "common/signal_mask.h"
#include "config.h"
#include "control_page.h"
#include "controller_options.h"

using namespace controller;

namespace {

// Room for thousands of held long polls.
void RaiseFileLimit() {
    // Has to run before the server starts, because ConnectionLimit reads the soft limit then.
    // Raising 1024 to a hard limit of 4096 lifts the connections per daemon from 924 to 3996.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool Fail(const std::string& message) {
    std::cerr << "sorvik-controller: " << message << "\n";
    return false;
}

struct CSimulatorParts {
    explicit CSimulatorParts(const CControllerOptions& options,
                             std::vector<CController> controllers)
        : model(std::move(controllers)),
          methods(model, connections),
          server(options.server, methods, holds, faults, recorder, scheduler),
          control(model, connections, faults, holds, server, behaviour) {
        // A change concerns the polls of the connections that registered its feature; a
        // disconnect, the polls of that connection.
        model.SetListener([this](size_t controller, const std::string& feature) {
            holds.Poke(connections.Registrants(controller, feature));
        });
        connections.SetListener([this](const std::string& id) { holds.Poke({id}); });
        server.SetControlHandler([this](const std::string& method, const std::string& body) {
            return control.Handle(method, body);
        });
        // An exit that looks like a crash: no goodbye to held requests.
        server.SetExitHandler([] {
            std::fflush(nullptr);
            std::_Exit(0);
        });
        faults.SetServerListener([this](const CFault& f) { server.ApplyServerFault(f); });
    }

    CModel model;
    CConnectionTable connections;
    CFaultSet faults;
    CRecorder recorder;
    CHoldRegistry holds;
    CScheduler scheduler;
    CDiscoveryBehaviour behaviour;
    CMethods methods;
    CHttpServer server;
    CControlPage control;
    std::unique_ptr<CDiscoveryAnswerer> discovery;
};

bool Run(const CControllerOptions& options, CSimulatorParts& sim) {
    std::vector<CFault> faults;
    for (const std::string& spec : options.faults) {
        std::string error;
        auto fault = ParseFault(spec, error);
        if (!fault) {
            return Fail(error);
        }
        faults.push_back(*fault);
    }
    std::string error;
    if (!sim.recorder.Open(options.record)) {
        return Fail("cannot open " + options.record);
    }
    for (const std::string& spec : options.changes) {
        auto change = ParseChange(spec, error);
        if (!change || !ScheduleChange(*change, sim.model, sim.scheduler, error)) {
            return Fail(error);
        }
    }
    if (!sim.server.Start(error)) {
        return Fail(error);
    }
    // In place before the port is told: a client that saw it may send its first request at once.
    for (const CFault& fault : faults) {
        sim.faults.Add(fault);
    }
    std::cout << "listening on " << sim.server.Addresses() << std::endl;
    if (options.discovery) {
        sim.behaviour.delayMs = options.discoveryDelayMs;
        sim.behaviour.silent = options.discoverySilent;
        sim.behaviour.closeEmpty = options.discoveryCloseEmpty;
        sim.discovery = std::make_unique<CDiscoveryAnswerer>(options.discoverySettings,
                                                             sim.behaviour, sim.recorder);
        if (!sim.discovery->Start(error)) {
            return Fail(error);
        }
        std::cout << "discovery on " << sim.discovery->Address() << std::endl;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    const auto options = ParseOptions(argc, argv, exitCode);
    if (!options) {
        return exitCode;
    }
    std::vector<CController> controllers;
    try {
        controllers = options->config.empty() ? DefaultControllers() : LoadConfig(options->config);
    } catch (const std::exception& e) {
        Fail(e.what());
        return 2;
    }
    RaiseFileLimit();
    // Every thread inherits the mask; only the wait below takes the stop signals.
    const sigset_t stop = sorvik::common::BlockStopSignals();
    std::signal(SIGPIPE, SIG_IGN);

    CSimulatorParts sim(*options, std::move(controllers));
    if (!Run(*options, sim)) {
        return 1;
    }
    int signal = 0;
    sigwait(&stop, &signal);
    sim.scheduler.Stop();
    if (sim.discovery) {
        sim.discovery->Stop();
    }
    sim.server.Stop();
    return 0;
}
