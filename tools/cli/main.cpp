// sorvik: a COM host that finds the Sorvik module through its registration (or --module) and
// browses, reads, writes and watches controllers with it.
#include <sorvik/efp_error.h>

#include <new>

#include "command_line.h"
#include "failure.h"
#include "stop_signals.h"
#include "system.h"

using namespace sorvik::cli;

int main(int argc, char** argv) {
    const CStopSignals stops;
    CLI::App app;
    COptions options;
    Action action;
    AddCommands(app, options, action);
    if (const std::optional<int> status = ParseCommandLine(app, CommandLine(argc, argv)))
        return *status;
    try {
        return action();
    } catch (const std::bad_alloc&) {
        return ReportError(EfpCode(EFP_NO_MEMORY), "out of memory");
    }
}
