// The faults of a controller that every host meets, for tables of what a host's end does:
// killed, refusing connections, hung (stopped), slow to answer.
#pragma once

#include <signal.h>

#include <functional>

#include "support/controller_process.h"

namespace sorvik::test {

struct CControllerFault {
    const char* name;
    std::function<void(ControllerProcess&)> begin;
    int endSignal;  // sent to the controller once the host has ended; 0: none
};

inline const CControllerFault kControllerFaults[] = {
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

// Undoes what the fault left that would outlive the test (a stopped process).
inline void EndFault(const CControllerFault& fault, ControllerProcess& sim) {
    if (fault.endSignal != 0)
        ::kill(sim.Pid(), fault.endSignal);
}

}  // namespace sorvik::test
