/*
 * Turns the command line into a CControllerOptions. The defaults are set first, then each option
 * is bound to its field, and parsing writes straight into those fields. After a successful parse
 * the bind addresses are checked against the loopback rule, unless that is lifted. A parser error,
 * a refused address and a request for help all leave by the same catch, with the exit code set and
 * no options returned.
 */
#include "controller_options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>

#include "addresses.h"
#include "config.h"
#include "control_page.h"
#include "faults.h"

namespace controller {
namespace {

std::string HostName() {
    // HOST_NAME_MAX leaves out the closing NUL, hence the extra byte. The array starts zeroed, so
    // a call that fails without writing gives an empty name.
    char name[HOST_NAME_MAX + 1] = "";
    gethostname(name, sizeof name);
    return name;
}

// CLI11 takes an empty string from a validator as accepted and other text as the error message.
// Port 0 is a filler here, as only the host is being tested; "ADDRESS" is the type shown in the
// help.
const CLI::Validator kResolvable(
    [](std::string& host) { return Resolve(host, 0) ? std::string() : "cannot resolve " + host; },
    "ADDRESS");

// Benchmarks give each controller an address of its own in 127.0.0.0/8, so nothing listens beyond
// the machine; only a network of namespaces made for the purpose (the plant-network lane) reaches
// further, and there the machine's own interfaces are out of sight.
void CheckBindsAreLoopback(const std::vector<std::string>& binds) {
    // Runs over the final list, so it also covers default addresses, which the validator on --bind
    // does not see because it runs on given values only.
    for (const std::string& host : binds) {
        const auto endpoint = Resolve(host, 0);
        // The empty result is tested first, since Raw() may only be called on an endpoint that was
        // resolved.
        if (!endpoint || !IsLoopback(endpoint->Raw())) {
            // ValidationError derives from CLI::ParseError, so the catch in ParseOptions prints it
            // and sets the exit code just as for the parser's own errors.
            throw CLI::ValidationError("--bind",
                                       host +
                                           " is not a loopback address (127.0.0.0/8 or ::1); "
                                           "see --allow-non-loopback");
        }
    }
}

std::string Footer() {
    // The leading std::string makes each + a string concatenation; two bare character pointers
    // cannot be added.
    return std::string(
               "\nFault specs (--fault and the control page): KIND[:ARG][@METHOD][*TIMES]\n"
               "  @METHOD limits a fault to one method, *TIMES to the next TIMES "
               "requests.\n") +
           kFaultHelp +
           "\nPeriodic changes (--change): [CONTROLLER/]FEATURE.ATTRIBUTE=V1,V2,...@MS\n"
           "  for example LED.Run=On,Off@500 (CONTROLLER defaults to the first one).\n"
           "\n--config FILE, JSON that replaces the built-in model:\n" +
           kConfigFormat + "\n\nControl page (loopback peers only, JSON in UTF-8):\n" +
           kControlHelp +
           "\nThe first line on stdout is \"listening on ADDR:PORT\", one ADDR:PORT per --bind\n"
           "separated by spaces; with --discovery a second line \"discovery on ADDR:PORT\"\n"
           "follows. SIGTERM or SIGINT stops the simulator.\n";
}

}  // namespace

std::optional<CControllerOptions> ParseOptions(int argc, char** argv, int& exitCode) {
    CControllerOptions o;
    // Set before parsing, so that --announce overwrites it when given and the host name stays
    // otherwise.
    o.discoverySettings.announce = HostName();
    CLI::App app{"sorvik-controller: a simulated controller with its own web server"};
    app.footer(Footer());
    bool anyAddress = false;
    // capture_default_str, here and below, copies the field's present value into the help text, so
    // a default has to be in the field before its option is registered. Giving --bind replaces the
    // default list instead of adding to it.
    app.add_option("--bind", o.server.binds,
                   "loopback address to listen on; repeatable, every address on the one port")
        ->capture_default_str()
        ->check(kResolvable);
    app.add_flag("--allow-non-loopback", anyAddress,
                 "accept a --bind beyond loopback, for a network of namespaces made for tests "
                 "(implied inside a network namespace other than the machine's own)");
    // The last one counts, so that a test's launcher can give a default ahead of the test's own.
    app.add_option("--port", o.server.port,
                   "port to listen on, 0 picks one free on the first --bind for all of them")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--page", o.server.page, "request page (targets are the page and \"?\")")
        ->capture_default_str();
    // Checks only that the file exists; its contents are not read here.
    app.add_option("--config", o.config, "JSON model that replaces the built-in one")
        ->check(CLI::ExistingFile);
    // default_str sets only the text shown in the help, not the field. A change of the default in
    // CServerSettings has to be repeated here by hand.
    app.add_option("--long-poll-ms", o.server.longPoll,
                   "how long a GetChangedFeature is held before TimeOut")
        ->default_str("10000");
    app.add_option("--threads", o.server.threads, "HTTP worker threads per --bind address")
        ->capture_default_str()
        ->check(CLI::Range(1u, 64u));
    // Changes and faults are gathered as plain text here, and their syntax is not checked during
    // parsing.
    app.add_option("--change", o.changes, "periodic change, repeatable (see below)");
    app.add_option("--fault", o.faults, "fault to switch on at start, repeatable (see below)");
    app.add_option("--record", o.record, "append one JSON line per request to FILE");
    app.add_flag("--discovery", o.discovery, "answer the discovery datagram");
    app.add_option("--discovery-listen", o.discoverySettings.listen,
                   "multicast group to join, or a unicast address (tests: 127.0.0.1)")
        ->capture_default_str();
    app.add_option("--discovery-interface", o.discoverySettings.interface,
                   "address of the interface the group is joined on")
        ->capture_default_str();
    app.add_option("--discovery-port", o.discoverySettings.port,
                   "datagram port (MC_REQ_PORT), 0 picks a free one")
        ->capture_default_str();
    app.add_option("--answer-port", o.discoverySettings.answerPort,
                   "TCP port the answer connects to (MC_RES_PORT)")
        ->capture_default_str();
    app.add_option("--announce", o.discoverySettings.announce,
                   "name announced in the answer (default: the host name)");
    // The delay, silent and close-empty options have fields outside discoverySettings: they match
    // CDiscoveryBehaviour, which can change at run time, whereas mute and repeat stay fixed in the
    // answerer's own copy of its settings.
    app.add_option("--discovery-delay-ms", o.discoveryDelayMs, "wait before answering")
        ->capture_default_str();
    app.add_flag("--discovery-silent", o.discoverySilent, "receive but never answer");
    app.add_flag("--discovery-close-empty", o.discoveryCloseEmpty,
                 "connect back and close without sending anything");
    app.add_flag("--discovery-mute", o.discoverySettings.mute,
                 "connect back and send nothing until the browsing side closes");
    // The lower bound of 1 keeps the loop in CDiscoveryAnswerer::Answer from running zero times.
    app.add_option("--discovery-repeat", o.discoverySettings.repeat,
                   "answers per datagram, each after the delay")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    try {
        app.parse(argc, argv);
        // Must follow parse, which fills both the flag and the list. Either the flag or a private
        // network namespace is enough to skip the check.
        if (!anyAddress && !InPrivateNetworkNamespace()) {
            CheckBindsAreLoopback(o.server.binds);
        }
    } catch (const CLI::ParseError& e) {
        // exit prints the help or the error and returns the matching code: 0 for --help, which
        // CLI11 also reports by throwing, and non-zero for a real error.
        exitCode = app.exit(e);
        return std::nullopt;
    }
    return o;
}

}  // namespace controller
