// The faults of a controller that every host meets, for tables of what a host does: killed,
// refusing connections, hung (stopped), slow to answer, and trickling its answer (a few bytes
// at a time: each read gets something soon, the whole answer takes far longer than any
// ReceiveTimeout a test sets).
#pragma once

#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/controller_process.h"

namespace sorvik::test {

struct CControllerFault {
    const char* name;
    const char* spec;  // the simulator's fault; null for a signal
    int beginSignal;   // with no spec
    int endSignal;     // sent to the controller once the host has ended; 0: none
    bool perMethod;    // the spec may be aimed at one method
    // ClearFault ends it; else only a new controller on its port does (a refusing one refuses
    // its control page too).
    bool clearable;
};

inline const CControllerFault kControllerFaults[] = {
    {"killed", nullptr, SIGKILL, 0, false, false},
    {"refused", "stop-listening:60000", 0, 0, false, false},
    {"hung", nullptr, SIGSTOP, SIGCONT, false, true},
    {"slow", "delay:5000", 0, 0, true, true},
    {"trickle", "trickle:200", 0, 0, true, true},
};

// Starts the fault; one that can be aimed hits only `method` when one is given.
inline void BeginFault(const CControllerFault& fault, CControllerProcess& sim,
                       std::string_view method = {}) {
    if (fault.spec == nullptr) {
        ::kill(sim.Pid(), fault.beginSignal);
        return;
    }
    std::string spec = fault.spec;
    if (fault.perMethod && !method.empty())
        spec.append("@").append(method);
    sim.Control({{"command", "fault"}, {"fault", spec}});
}

// Undoes what the fault left that would outlive the test (a stopped process).
inline void EndFault(const CControllerFault& fault, CControllerProcess& sim) {
    if (fault.endSignal != 0)
        ::kill(sim.Pid(), fault.endSignal);
}

// The controller answers again as before; see CControllerFault::clearable.
inline void ClearFault(const CControllerFault& fault, CControllerProcess& sim) {
    EndFault(fault, sim);
    if (fault.spec != nullptr)
        sim.Control({{"command", "clear-faults"}});
}

// The rows of a stop test: each fault of the table, then none, for a call that already waits on
// a hung controller when the stop comes.
struct CStopRow {
    std::string name;
    const CControllerFault* fault;
};

inline std::vector<CStopRow> StopRows() {
    std::vector<CStopRow> rows;
    for (const CControllerFault& fault : kControllerFaults)
        rows.push_back({fault.name, &fault});
    rows.push_back({"a call already waiting on a hung controller when the stop comes", nullptr});
    return rows;
}

}  // namespace sorvik::test
