/*
 * Declares the commands of `sorvik` with CLI11 and turns a command line into one Action.
 * AddCommands registers the global options and then each group of commands. A parse writes the
 * words into argument holders that the closures share, and the callback of the chosen command only
 * stores a closure in action. The caller runs that closure after ParseCommandLine has returned
 * nothing, so no command starts while words are still being checked. The closures refer to options
 * and action by reference, so both must outlive app and the stored action.
 */
#include "command_line.h"

#include <charconv>
#include <cmath>

#include "browse.h"
#include "doctor.h"
#include "failure.h"
#include "feature_commands.h"
#include "registration.h"
#include "settings.h"
#include "watch.h"

namespace sorvik::cli {
namespace {

constexpr const char* kPathHelp =
    "controller path as `sorvik browse` prints it (address\\name\\type), or the name of a "
    "controller on the local host";

// The texts of kSecondsRange and of `--seconds` spell these two bounds out, so a change here needs
// the same change there.
constexpr double kSecondsMin = 0.001;
constexpr double kSecondsMax = 1e6;

// NaN passes every comparison of a range and infinity overflows a duration: finite ones only.
const CLI::Validator kSecondsRange(
    [](std::string& text) {
        // CLI11 takes an empty string from a validator as acceptance and other text as the error
        // message. "2.5" passes, "0.0005" is below the minimum, and "nan" or "inf" is read as a
        // number but stopped by isfinite.
        double seconds = 0;
        const bool read = CLI::detail::lexical_cast(text, seconds);
        if (read && std::isfinite(seconds) && seconds >= kSecondsMin && seconds <= kSecondsMax)
            return std::string();
        return "S is a number of seconds from 0.001 to 1000000, not " + text;
    },
    "");

// Refuses zero alone: "0" and "00" are read to their end as 0. Text that is not all digits, such
// as "abc", passes here and is left to the option's own conversion to a number, which reports it.
const CLI::Validator kAtLeastOne(
    [](std::string& text) {
        unsigned long long count = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        return error == std::errc() && end == text.data() + text.size() && count == 0
                   ? std::string("N is at least 1")
                   : std::string();
    },
    "");

void AddBrowse(CLI::App& app, const COptions& options, Action& action) {
    auto* browse =
        app.add_subcommand("browse", "list the controllers of hosts (default: this host)");
    // The option writes into this vector during the parse, long after this function has returned.
    // The copies of the shared pointer in the callback and in the action keep it alive until then.
    auto hosts = std::make_shared<std::vector<std::string>>();
    browse->add_option(
        "HOST", *hosts,
        "host name or address ([protocol://]host[:port][/page]; requests go to Port_New)");
    // Two closures, run at two times: CLI11 calls the outer one during the parse, and it only
    // stores the inner one, which does the work when the caller runs action. The other commands
    // follow the same pattern.
    browse->callback([&, hosts] { action = [&, hosts] { return RunBrowse(options, *hosts); }; });
    auto* discover = app.add_subcommand(
        "discover", "find controllers on the network by multicast (5 s or more)");
    discover->callback([&] { action = [&] { return RunDiscover(options); }; });
}

void AddFeatures(CLI::App& app, const COptions& options, Action& action) {
    struct CArgs {
        std::string path, feature;
        std::vector<std::string> attributes;
    };
    // One holder serves features, get and set. They cannot mix their values, because AddCommands
    // lets a command line name only one command.
    auto args = std::make_shared<CArgs>();
    auto* features = app.add_subcommand("features", "list a controller's features");
    features->add_option("PATH", args->path, kPathHelp)->required();
    features->callback(
        [&, args] { action = [&, args] { return RunFeatures(options, args->path); }; });

    auto* get = app.add_subcommand("get", "read a feature's attributes (all, or those named)");
    get->add_option("PATH", args->path, kPathHelp)->required();
    get->add_option("FEATURE", args->feature, "feature name, e.g. LED")->required();
    // Not required: without an ATTR the list reaches RunGet empty, which is the request for all
    // attributes. For `set` the same list is required, so RunSet gets at least one entry.
    get->add_option("ATTR", args->attributes, "ATTR or ATTR=VALUE, e.g. Language=ENGLISH");
    get->callback([&, args] {
        action = [&, args] { return RunGet(options, args->path, args->feature, args->attributes); };
    });

    auto* set = app.add_subcommand("set", "write a feature's attributes");
    set->add_option("PATH", args->path, kPathHelp)->required();
    set->add_option("FEATURE", args->feature, "feature name, e.g. KeySwitch")->required();
    set->add_option("ATTR=VALUE", args->attributes, "e.g. Value=STOP")->required();
    set->callback([&, args] {
        action = [&, args] { return RunSet(options, args->path, args->feature, args->attributes); };
    });
}

void AddWatch(CLI::App& app, const COptions& options, Action& action) {
    struct CArgs {
        std::string path;
        std::vector<std::string> features;
        CWatchLimits limits;
        // count and seconds are parsed into fields of their own and copied to limits only when the
        // option was given. Otherwise limits would receive the 0 that stands here, and a missing
        // option would look like a limit of zero.
        unsigned count = 0;
        double seconds = 0;
    };
    auto args = std::make_shared<CArgs>();
    auto* watch = app.add_subcommand("watch", "print changes of features as they arrive");
    watch->add_option("PATH", args->path, kPathHelp)->required();
    watch->add_option("FEATURE", args->features, "feature to watch, e.g. LED");
    auto* check = watch->add_flag(
        "--check", args->limits.check,
        "also watch the connection: report a lost controller and end with its code");
    // The exclusion makes CLI11 refuse `--check` and `--reconnect` together: one ends the command
    // when the controller is lost, the other carries on.
    watch
        ->add_flag("--reconnect", args->limits.reconnect,
                   "keep the controller connected: report each outage, reconnect with backoff "
                   "and carry on with the values after it")
        ->excludes(check);
    auto* count = watch
                      ->add_option("--count", args->count,
                                   "end after N changes (the first values count as one)")
                      ->type_name("N")
                      ->check(kAtLeastOne);
    auto* seconds =
        watch
            ->add_option("--seconds", args->seconds,
                         "end after S seconds (0.001 to 1000000), then unregister and "
                         "disconnect; the process is gone by S + 5 s even when the controller "
                         "does not answer")
            ->type_name("S")
            ->check(kSecondsRange);
    // Holds the rule that no single option can express: `watch PATH` needs a feature or `--check`,
    // and `--reconnect` alone does not replace them. The ValidationError is a ParseError thrown
    // inside the parse, so ParseCommandLine reports it as a usage error and action stays unset.
    watch->callback([&, args, count, seconds] {
        if (args->features.empty() && !args->limits.check)
            throw CLI::ValidationError("FEATURE", "name a feature to watch, or give --check");
        if (count->count() > 0)
            args->limits.count = args->count;
        if (seconds->count() > 0)
            args->limits.seconds = args->seconds;
        action = [&, args] { return RunWatch(options, args->path, args->features, args->limits); };
    });
}

void AddSettings(CLI::App& app, const COptions& options, Action& action) {
    auto* settings = app.add_subcommand("settings", "show or change the settings (default: show)");
    // Zero is allowed so that a bare `settings` parses and can show the settings.
    settings->require_subcommand(0, 1);
    // CLI11 calls this callback for `settings set` and its siblings too, and after theirs. Without
    // the test for a subcommand, showing the settings would replace the action they had stored.
    settings->callback([&, settings] {
        if (settings->get_subcommands().empty())
            action = [&] { return ShowSettings(options.json); };
    });
    settings->add_subcommand("show", "the settings and where each value comes from")->callback([&] {
        action = [&] { return ShowSettings(options.json); };
    });
    auto pair = std::make_shared<std::pair<std::string, std::string>>();
    auto* set = settings->add_subcommand("set", "store a setting's value");
    set->add_option("NAME", pair->first, "e.g. Port_New")->required();
    set->add_option("VALUE", pair->second, "text, or a number for the number settings")->required();
    set->callback([&, pair] { action = [pair] { return SetSetting(pair->first, pair->second); }; });
    settings->add_subcommand("path", "the settings store file in use")->callback([&] {
        action = [] { return ShowStorePath(); };
    });
}

void AddRegistration(CLI::App& app, const COptions& options, Action& action) {
    struct CArgs {
        std::string module;
        bool system = false;
    };
    // Shared by register and unregister, whose `--system` flags write the same field; only one of
    // the two can be on a command line. A MODULE left out reaches RunRegister as an empty string.
    auto args = std::make_shared<CArgs>();
    constexpr const char* kSystemHelp =
        "in the machine-wide store, for every user of this machine (as root)";
    auto* reg = app.add_subcommand("register", "register the module in the settings store");
    reg->add_option("MODULE", args->module,
                    "the module file (default: the one beside this program)");
    reg->add_flag("--system", args->system, kSystemHelp);
    reg->callback([&, args] {
        action = [&, args] { return RunRegister(options, args->module, args->system); };
    });
    auto* unreg = app.add_subcommand("unregister", "remove the module's registration");
    unreg->add_flag("--system", args->system, kSystemHelp);
    unreg->callback(
        [&, args] { action = [&, args] { return RunUnregister(options, args->system); }; });
}

void AddDoctor(CLI::App& app, const COptions& options, Action& action) {
    app.add_subcommand("doctor",
                       "check the settings store, the registration, the port and the "
                       "local controllers, and say what to fix")
        ->callback([&] { action = [&] { return RunDoctor(options); }; });
}

// The word given where a command belongs when no command was recognised; empty otherwise.
std::string UnknownCommand(const CLI::App& app) {
    // Once a command was recognised, whatever is missing is one of its own arguments, not the
    // command.
    if (!app.get_subcommands().empty())
        return {};
    // Holds the words the parser could not place. For `sorvik brwose` that is "brwose", which is
    // returned; a first word that starts with a dash is a mistyped option and gives an empty
    // string.
    const std::vector<std::string> left = app.remaining();
    return left.empty() || left.front().rfind('-', 0) == 0 ? std::string() : left.front();
}

int ReportUnknownCommand(const CLI::App& app, const std::string& word) {
    std::string commands;
    // With a filter, get_subcommands goes through the declared commands; without one, as in
    // UnknownCommand, it returns those found on the command line.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        commands += (commands.empty() ? "" : ", ") + command->get_name();
    return ReportError(kExitUsage, "unknown command \"" + word + "\"; the commands are " +
                                       commands + " (`sorvik --help` tells more)");
}

}  // namespace

void AddCommands(CLI::App& app, COptions& options, Action& action) {
    app.description(
        "sorvik: browse, read, write and watch controllers through the Sorvik component");
    // The same command line everywhere: "/goform/Request" is a value, never a Windows-style option.
    app.allow_windows_style_options(false);
    app.add_flag("--json", options.json, "print JSON for scripts instead of columns");
    app.add_option("--module", options.module,
                   "load the module from PATH instead of its registration")
        ->type_name("PATH");
    app.require_subcommand(1);
    // Lets a command pass options it does not know up to app, so `sorvik browse --json` means the
    // same as `sorvik --json browse`. A subcommand copies this setting and the Windows-style one
    // from its parent when it is created, so both must be set before the commands are added below.
    app.fallthrough();
    AddBrowse(app, options, action);
    AddFeatures(app, options, action);
    AddWatch(app, options, action);
    AddSettings(app, options, action);
    AddRegistration(app, options, action);
    AddDoctor(app, options, action);
}

std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& words) {
    // The pointers borrow the strings of words, which must stay unchanged until the parse is over.
    std::vector<const char*> line;
    for (const std::string& word : words)
        line.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(line.size()), line.data());
    } catch (const CLI::RequiredError& e) {
        // RequiredError is caught ahead of its base ParseError because CLI11 raises it for a
        // missing command, even when an unknown word stands in its place. A missing PATH raises it
        // as well, but then the command was recognised, the word is empty and CLI11's own message
        // is printed.
        if (const std::string word = UnknownCommand(app); !word.empty())
            return ReportUnknownCommand(app, word);
        app.exit(e);
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        // exit prints the help or the error and returns CLI11's code. `--help` arrives here as an
        // exception with code 0 and stays a success; CLI11's various error codes all become
        // kExitUsage.
        const int status = app.exit(e);
        return status == 0 ? 0 : kExitUsage;
    }
    return std::nullopt;
}

}  // namespace sorvik::cli
