/*
 * Checks step by step what a command needs to reach a local controller, from the settings store
 * through the module and the port to a Browse. Each check returns a finding, which is printed at
 * once, and the first failure ends the run with its status as the exit status. The order matters:
 * a later check relies on what the earlier ones established, and the PLC object made by the module
 * check is the one that the Browse uses.
 */
#include "doctor.h"

#include <sorvik/sorvik.h>
#include <functional>
#include <iostream>
#include <optional>

#include "browse.h"
#include "component.h"
#include "failure.h"
#include "output.h"
#include "settings.h"
#include "store.h"
#include "system.h"

namespace sorvik::cli {
namespace {

// One check's outcome: what was found, and when it failed, what to do and the exit status.
struct CFinding {
    // A short key such as "store" or "port". It appears in the JSON output only; the text output
    // starts with ok or FAIL.
    std::string check;
    std::string said;
    // Empty when the check passed, and then left out of the output.
    std::string fix;
    // Zero alone marks a pass; otherwise it is the exit status of the program.
    int status = 0;
};

CFinding Passed(const char* check, std::string said) {
    return {check, std::move(said), {}, 0};
}

// status must not be 0, or Print and RunDoctor would take the finding for a pass.
CFinding Failed(const char* check, std::string said, std::string fix, int status) {
    return {check, std::move(said), std::move(fix), status};
}

// Looks at the user's store first, then the machine-wide one, and only then asks whether the
// user's file exists at all, because its absence is a failure only when no module is registered
// either.
CFinding CheckStoreFile() {
    const CStoreState store = CheckStore();
    if (store.status != ERROR_SUCCESS) {
        return Failed("store",
                      "the settings store " + store.path + " cannot be used: " + WhyUnusable(store),
                      "fix or remove the file, or point SORVIK_REGISTRY at another", kExitBadStore);
    }
    const CStoreState machine = CheckMachineStore();
    if (machine.status != ERROR_SUCCESS) {
        return Failed(
            "store",
            "the machine-wide store " + machine.path + " cannot be used: " + WhyUnusable(machine),
            "fix or remove the file as root", kExitBadStore);
    }
    if (StoreExists(store.path))
        return Passed("store", "the settings store " + store.path + " parses");
    // A registration for every user needs no store of one's own: the settings keep defaults.
    if (RegisteredModule().module.empty()) {
        // Neither a store nor a registration: the later checks would have no module to create the
        // PLC object from.
        return Failed("store", "there is no settings store at " + store.path,
                      "`sorvik register` makes it, or point SORVIK_REGISTRY at yours",
                      kExitBadStore);
    }
    return Passed("store", "there is no settings store at " + store.path +
                               " yet: the settings have their defaults");
}

// Both classes must name the module; the PLC object must come from it.
CFinding CheckRegistration(std::optional<Plc>& plc) {
    // Goes from the cheap tests to the costly one: a path is registered, its file is readable, the
    // connection class names the same file, and at last the object can be created. Each failure
    // thus gets the narrowest message.
    const CRegistration registration = RegisteredModule();
    const std::string& module = registration.module;
    if (module.empty()) {
        return Failed("registration",
                      "Sorvik.IPLC is not registered " + ClassStoresText(CheckStore()),
                      "run `sorvik register`, or `sudo sorvik register --system` for every user",
                      kExitNoModule);
    }
    if (!IsReadable(module)) {
        return Failed("registration", "the registration names " + module + ", which is not there",
                      "run `sorvik register` again", kExitNoModule);
    }
    // Compares the paths as text, so two spellings of one file count as different.
    if (RegisteredModulePath(CLSID_PLCConnection) != module) {
        return Failed("registration", "the connection class is not registered with " + module,
                      "run `sorvik register` again", kExitNoModule);
    }
    // Creating the object shows that the library loads, which the file tests cannot. On success
    // plc stays filled for CheckBrowse.
    try {
        plc = Plc::Registered();
    } catch (const Error& e) {
        return Failed("registration",
                      std::string(e.Operation()) + " (" + e.Name() + ") from " + module,
                      "run `sorvik register` again, or pass --module PATH", kExitNoModule);
    }
    return Passed("registration",
                  "Sorvik.IPLC comes from " + module + ", registered in " + registration.store);
}

// Takes the place of CheckRegistration when `--module` is given: the object comes straight from
// the file and the registration is not looked at.
CFinding CheckModule(const std::string& module, std::optional<Plc>& plc) {
    try {
        plc = Plc::FromModule(module);
    } catch (const Error& e) {
        return Failed("module", std::string(e.Operation()) + " (" + e.Name() + ")",
                      "pass the path of libsorvik.so", kExitNoModule);
    }
    return Passed("module", "Sorvik.IPLC comes from " + module);
}

// Says where the number comes from, for example "port 8080 (Port_New, from the store)", so that
// the user can tell a stored setting from the default.
std::string PortText(unsigned port) {
    const bool stored = RequestPortSource() == "store";
    return "port " + std::to_string(port) + " (Port_New, " +
           (stored ? "from the store" : "its default") + ")";
}

CFinding CheckPort() {
    const unsigned port = RequestPort();
    // Shows only that something accepts connections on the port. Whether it is a controller is
    // left to CheckBrowse.
    if (!Listens(port)) {
        return Failed("port", "nothing listens on LOCALHOST " + PortText(port),
                      "start the controller, or give its port: `sorvik settings set Port_New "
                      "PORT`",
                      EfpCode(EFP_CONNECTION_FAILURE));
    }
    return Passed("port", "LOCALHOST " + PortText(port) + " takes connections");
}

CFinding CheckBrowse(const Plc& plc) {
    std::vector<ControllerInfo> found;
    const std::string where =
        "LOCALHOST port " + std::to_string(RequestPort()) + ", page " + RequestPage();
    // A Browse can fail in two ways. A result code is reported by name and becomes the exit status
    // itself. An empty list comes with no code, so the branch after this one uses that of a
    // connection failure.
    if (const LONG code = BrowseHosts(plc, {}, found)) {
        return Failed("browse",
                      "a Browse of " + where + " failed with " + EfpErrorName(code) + " (" +
                          std::to_string(code) + "): " + EfpErrorText(code),
                      "is the controller ready?", static_cast<int>(code));
    }
    if (found.empty()) {
        return Failed("browse", "no controller answered a Browse of " + where,
                      "is Port_New the controller's port, and the PageDir setting its request "
                      "page?",
                      EfpCode(EFP_CONNECTION_FAILURE));
    }
    std::string names;
    for (const ControllerInfo& controller : found)
        names += (names.empty() ? "" : ", ") + controller.name;
    return Passed("browse", "a Browse of " + where + " found " + names);
}

void Print(const COptions& options, const CFinding& finding) {
    const bool ok = finding.status == 0;
    if (options.json) {
        // One JSON object per finding on a line of its own, so a script can read the results as
        // they come. "fix" is present only when "ok" is false.
        Json line = {{"check", finding.check}, {"ok", ok}, {"said", finding.said}};
        if (!ok)
            line["fix"] = finding.fix;
        PrintJsonLine(line);
        return;
    }
    std::cout << (ok ? "ok    " : "FAIL  ") << Printable(finding.said);
    if (!ok)
        std::cout << " \u2014 " << Printable(finding.fix);
    // endl flushes, so a finding is visible before the next check starts, which may have to wait
    // for the network.
    std::cout << std::endl;
}

}  // namespace

int RunDoctor(const COptions& options) {
    // Declared outside the checks because the second one fills it and the last one uses it.
    std::optional<Plc> plc;
    // The order is part of the logic. CheckBrowse dereferences plc without a test, which holds
    // only because the module check either fills it or fails, and a failure ends the loop before
    // the Browse.
    const std::function<CFinding()> checks[] = {
        CheckStoreFile,
        [&] {
            return options.module.empty() ? CheckRegistration(plc)
                                          : CheckModule(options.module, plc);
        },
        CheckPort,
        [&] { return CheckBrowse(*plc); },
    };
    for (const std::function<CFinding()>& check : checks) {
        const CFinding finding = check();
        Print(options, finding);
        // Stops here because later findings would mostly repeat the same cause: without a
        // listening port, for instance, a Browse finds nothing either.
        if (finding.status != 0)
            return finding.status;
    }
    return 0;
}

}  // namespace sorvik::cli
