// The sorvik CLI end to end: the built program, the module it registers in a store of the
// test's own, and sorvik-controller on loopback.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "support/controller_process.h"
#include "support/fixture_http_server.h"
#include "support/short_timings.h"
#include "support/temp_store.h"

namespace sorvik::test {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Gives a failing row its command line, for example "sorvik get PLC_1 LED". Arguments are joined
// by single spaces without quoting, so the text is for reading and not for running.
std::string Joined(const std::vector<std::string>& args) {
    std::string out = "sorvik";
    for (const std::string& a : args)
        out += " " + a;
    return out;
}

json Parsed(const std::string& text) {
    // The last argument turns parse exceptions off: text that is no JSON gives a discarded value.
    // The is_array() checks below refuse such a value, so the test fails with the output shown
    // instead of ending in an exception.
    return json::parse(text, nullptr, false);
}

// A loopback port that nobody listens on, under the name the assertions below use.
constexpr auto UnusedPort = ClosedPort;

bool NoConnections(const nlohmann::json& status) {
    // The type is checked first because indexing anything but an object by a key throws.
    // WaitForStatus takes this as its condition: no connection is left at the controller.
    return status.is_object() && status["connections"].empty();
}

bool OneRegistration(const nlohmann::json& status) {
    // Index 0 is reached only after the size is known to be 1. A connection without an LED entry
    // counts as 0 through the default of value(), so the condition is simply not met yet.
    return status.is_object() && status["connections"].size() == 1 &&
           status["connections"][0]["registrations"].value("LED", 0) == 1;
}

// Watches PLC_1's LED with a connection check, has `lose` take the controller away once the
// first values are in, and expects the loss reported and its code as the exit status.
void ExpectWatchReportsTheLoss(const std::function<void()>& lose) {
    // The outage must begin after the first line has been read. That line proves that the watch is
    // connected and has its values; taking the controller away earlier would test a failed connect
    // instead of a loss.
    CCliProcess watch({"--json", "watch", "PLC_1", "LED", "--check"});
    std::string line;
    ASSERT_TRUE(watch.ReadLine(line, seconds(30))) << watch.Err();
    lose();
    json lost;
    // Changes that were already under way may still be printed, so "changed" lines are passed
    // over. If the output ends without another event, lost keeps the last change, or null, and the
    // comparison below fails.
    while (watch.ReadLine(line, seconds(60))) {
        lost = Parsed(line);
        if (lost["event"] != "changed")
            break;
    }
    const json expected = {{"event", "lost"},
                           {"code", EfpCode(EFP_CONNECTION_FAILURE)},
                           {"name", "EFP_CONNECTION_FAILURE"}};
    EXPECT_EQ(lost, expected);
    // The loss is told twice, as a JSON event and as the exit status, so a script that reads only
    // the status learns of it too.
    EXPECT_EQ(watch.Wait(seconds(30)), EfpCode(EFP_CONNECTION_FAILURE)) << watch.Err();
}

// Gives each test a registered module and a running controller of its own. Changes that a test
// makes to settings or features therefore end with it.
class CliCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The simulator picks its port at run time, so the store can be completed only once it
        // runs: first the module is registered, then Port_New is pointed at the simulator.
        // Commands in the tests rely on both entries.
        ASSERT_TRUE(controller.Running()) << controller.Error();
        const CCliResult registered = RunCli({"register"});
        ASSERT_EQ(registered.status, 0) << registered.err;
        const CCliResult port =
            RunCli({"settings", "set", "Port_New", std::to_string(controller.Port())});
        ASSERT_EQ(port.status, 0) << port.err;
    }

    std::string PathOf(const std::string& nameAndType) const {
        return "http://LOCALHOST:" + std::to_string(controller.Port()) + "//goform/Request\\" +
               nameAndType;
    }

    // Constructed before SetUp runs: the child processes inherit SORVIK_REGISTRY from this
    // process, so the register command there must already find the test's own store in the
    // environment.
    CTempStore store;
    // LED.Run changes by itself, so that a watch sees changes arrive.
    CControllerProcess controller{{"--change", "LED.Run=Off,On@300"}};
};

TEST_F(CliCommands, BrowseJsonListsTheControllersOfTheLocalHost) {
    const CCliResult r = RunCli({"--json", "browse"});
    ASSERT_EQ(r.status, 0) << r.err;
    // JSON arrays compare in order and objects by key. The order of the two controllers therefore
    // matters, while the order of path and status within one does not.
    const json expected = json::array({{{"path", PathOf("PLC_1\\Tavix")}, {"status", "RUN"}},
                                       {{"path", PathOf("Slot\\TavixSlot")}, {"status", "STOP"}}});
    EXPECT_EQ(Parsed(r.out), expected) << r.out;
}

TEST_F(CliCommands, BrowseLinesUpItsColumnsForPeople) {
    const CCliResult r = RunCli({"browse"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The heading stands on the first line, so its offset in the whole output is also its column.
    // With STATUS at offset 40, each row must have a blank at 39 and its value starting at 40.
    const size_t column = r.out.find("STATUS");
    ASSERT_NE(column, std::string::npos) << r.out;
    size_t lines = 0;
    // Starts after the heading line. The length is asserted before the row is indexed, and the
    // count goes up once for each row, so a missing controller shows in the final comparison with
    // 2.
    for (size_t start = r.out.find('\n') + 1; start < r.out.size(); ++lines) {
        const std::string line = r.out.substr(start, r.out.find('\n', start) - start);
        ASSERT_GT(line.size(), column) << line;
        EXPECT_EQ(line[column - 1], ' ') << line;
        EXPECT_NE(line[column], ' ') << line;
        start += line.size() + 1;
    }
    EXPECT_EQ(lines, 2u) << r.out;
}

// A script must tell "nothing answered" from a list: the exit status is the failed exchange's.
TEST_F(CliCommands, BrowseWithoutAnAnswerSaysWhereItAskedAndFails) {
    // Every request goes to the Port_New port, whatever port a host name carries.
    const std::string port = std::to_string(UnusedPort());
    // Overrides the port that SetUp stored. The fixture's controller keeps running, but no request
    // goes to its port any more.
    ASSERT_EQ(RunCli({"settings", "set", "Port_New", port}).status, 0);
    const std::string where = " port " + port + " (the setting Port_New), page /goform/Request";
    // One row names a host and the other leaves it out, in which case LOCALHOST is asked. Each
    // message must name the host that was really tried.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--json", "browse", "127.0.0.1"}, "nothing answered on 127.0.0.1" + where},
        {{"browse"}, "nothing answered on LOCALHOST" + where},
    };
    for (const auto& [args, said] : rows) {
        SCOPED_TRACE(Joined(args));
        const CCliResult r = RunCli(args);
        EXPECT_EQ(r.status, EfpCode(EFP_CONNECTION_FAILURE)) << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        // Nothing on stdout, not even an empty list, so that a script cannot take the failure for
        // a host without controllers.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliCommands, FeaturesJsonNamesEachFeatureWithItsAttributes) {
    const CCliResult r = RunCli({"--json", "features", "PLC_1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json features = Parsed(r.out);
    ASSERT_TRUE(features.is_array()) << r.out;
    // The size catches a feature lost or added. The search below compares a whole object, so it
    // also fixes the four LED attributes and their order.
    EXPECT_EQ(features.size(), 24u);
    const json led = {{"name", "LED"}, {"attributes", {"Run", "Stop", "Error", "Maintenance"}}};
    EXPECT_NE(std::find(features.begin(), features.end(), led), features.end()) << r.out;
}

TEST_F(CliCommands, GetJsonListsTheAttributesInTheControllersOrder) {
    // A full path leads straight to the controller, while the bare name PLC_1 further down is
    // first looked up with a Browse. Both ways of naming a controller are covered here.
    const CCliResult all = RunCli({"--json", "get", PathOf("PLC_1\\Tavix"), "Personality"});
    ASSERT_EQ(all.status, 0) << all.err;
    const json expected = {{"feature", "Personality"},
                           {"attributes",
                            {{{"name", "Vendor"}, {"value", "Orvane"}},
                             {{"name", "Product"}, {"value", "Tavix"}},
                             {{"name", "Serial"}, {"value", "TVX-000451"}}}}};
    EXPECT_EQ(Parsed(all.out), expected) << all.out;

    // Diagnostic takes an attribute as input to a read: without Language the same command is
    // refused with EFP_PARAM_INVALID, as a row of the failure table below has it.
    const CCliResult one = RunCli({"--json", "get", "PLC_1", "Diagnostic", "Language=ENGLISH"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(Parsed(one.out)["attributes"],
              json::array({{{"name", "Language"}, {"value", "ENGLISH"}}}))
        << one.out;
}

TEST_F(CliCommands, SetChangesWhatGetReads) {
    const CCliResult set = RunCli({"set", "PLC_1", "KeySwitch", "Value=STOP"});
    ASSERT_EQ(set.status, 0) << set.err;
    // Read back by a second process, so the value can only have come from the controller and not
    // from anything the first command remembered.
    const CCliResult get = RunCli({"--json", "get", "PLC_1", "KeySwitch"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(Parsed(get.out)["attributes"], json::array({{{"name", "Value"}, {"value", "STOP"}}}))
        << get.out;
}

TEST_F(CliCommands, PasswordsAreMaskedInEveryOutput) {
    // The set comes first and gives the controller the password that the later reads must hide.
    // The rows cover plain and JSON output, and --count 1 ends each watch after its first values.
    const std::vector<std::vector<std::string>> commands = {
        {"set", "PLC_1", "Security", "Password=hunter2"},
        {"get", "PLC_1", "Security", "Password"},
        {"--json", "get", "PLC_1", "Security", "Password"},
        {"watch", "PLC_1", "Security", "--count", "1"},
        {"--json", "watch", "PLC_1", "Security", "--count", "1"},
    };
    for (const std::vector<std::string>& args : commands) {
        const CCliResult run = RunCli(args);
        ASSERT_EQ(run.status, 0) << Joined(args) << ": " << run.err;
        EXPECT_EQ(run.out.find("hunter2"), std::string::npos) << Joined(args) << ": " << run.out;
        // The password has seven characters and eight asterisks are looked for, so a mask of one
        // asterisk per character would not pass. This check also fails when the attribute is left
        // out altogether.
        EXPECT_NE(run.out.find("********"), std::string::npos) << Joined(args) << ": " << run.out;
    }
}

TEST_F(CliCommands, FailuresExitWithTheirCodeAndSayWhatItMeans) {
    struct CRow {
        std::vector<std::string> args;
        const char* fault;  // switched on for this row only
        int status;
        std::string said;  // on stderr
    };
    // Shared by the rows for "nan", "inf", "9.3e9" and "0": values that are no number, have no end
    // or lie outside the range all get the same message.
    const std::string kSecondsRange = "--seconds: S is a number of seconds from 0.001 to 1000000";
    // Builds the head of a failure message from the library's own tables, for example
    // "EFP_CONNECTION_FAILURE (7): " and then the text for that code.
    auto named = [](EFP_ERROR e) {
        return std::string(EfpErrorName(EfpCode(e))) + " (" + std::to_string(EfpCode(e)) +
               "): " + EfpErrorText(EfpCode(e));
    };
    // The expected statuses are written as plain numbers although the messages come from the enum.
    // Scripts depend on the numbers, so renumbering a code must fail here. Failed calls exit with
    // the EFP code, and command lines that are refused before a call exit with 64.
    const CRow rows[] = {
        {{"get", "PLC_1", "NoSuchFeature"}, nullptr, 4, named(EFP_FEATURE_INVALID)},
        {{"get", "PLC_1", "PLCInstance"}, nullptr, 14, named(EFP_GET_FEATURE_FAILED)},
        {{"get", "PLC_1", "Diagnostic"}, nullptr, 2, named(EFP_PARAM_INVALID)},
        {{"get", "PLC_1", "LED", "NoSuchAttribute"}, nullptr, 14, named(EFP_GET_FEATURE_FAILED)},
        {{"set", "PLC_1", "LED", "Run=Off"}, nullptr, 15, named(EFP_SET_FEATURE_FAILED)},
        {{"set", "PLC_1", "Priority", "Value=0"}, nullptr, 2, named(EFP_PARAM_INVALID)},
        {{"watch", "PLC_1", "HW_LEDs"}, nullptr, 12, named(EFP_REGISTER_FEATURE_FAILED)},
        // A refusal of the catalogue says what the feature asks for, not how to give a path.
        {{"get", "PLC_1", "Diagnostic"},
         nullptr,
         2,
         "\u2014 Diagnostic needs the attribute Language=GERMAN|ENGLISH|FRENCH\n"},
        {{"get", "PLC_1", "Security"},
         nullptr,
         2,
         "\u2014 Security needs the attribute Password\n"},
        {{"get", "PLC_1", "PLCInstance"}, nullptr, 14, "\u2014 PLCInstance cannot be read\n"},
        {{"set", "PLC_1", "KeySwitch", "Value=BANANA"},
         nullptr,
         2,
         "\u2014 KeySwitch takes Value=MRES|STOP|RUN|RUNP\n"},
        {{"watch", "PLC_1", "UsageEx"},
         nullptr,
         12,
         "\u2014 UsageEx cannot be watched; these can: AutoStart, CPULanguage, Error,"},
        {{"get", PathOf("PLC_1\\Tavix"), "LED"}, "refuse@Connect", 10, named(EFP_CONNECT_FAILED)},
        {{"get", "PLC_9", "LED"}, nullptr, 2, "no controller called \"PLC_9\""},
        {{}, nullptr, 64, "subcommand"},
        {{"frobnicate"},
         nullptr,
         64,
         "unknown command \"frobnicate\"; the commands are browse, discover, features, get, set, "
         "watch, settings, register, unregister"},
        {{"get", "PLC_1"}, nullptr, 64, "FEATURE"},
        {{"set", "PLC_1", "KeySwitch", "Value"}, nullptr, 64, "ATTR=VALUE"},
        {{"watch", "PLC_1"}, nullptr, 64, "--check"},
        {{"watch", "PLC_1", "LED", "--count", "0"}, nullptr, 64, "--count: N is at least 1"},
        {{"watch", "PLC_1", "LED", "--seconds", "nan"}, nullptr, 64, kSecondsRange},
        {{"watch", "PLC_1", "LED", "--seconds", "inf"}, nullptr, 64, kSecondsRange},
        {{"watch", "PLC_1", "LED", "--seconds", "9.3e9"}, nullptr, 64, kSecondsRange},
        {{"watch", "PLC_1", "LED", "--seconds", "0"}, nullptr, 64, kSecondsRange},
        {{"settings", "set", "Port_New", "70000"},
         nullptr,
         64,
         "Port_New takes a number from 1 to 65535, not \"70000\""},
        {{"settings", "set", "MC_RES_PORT", "0"}, nullptr, 64, "from 1 to 65535"},
        {{"settings", "set", "ReadFileBuffer", "2147483648"}, nullptr, 64, "from 0 to 2147483647"},
        {{"settings", "set", "ReceiveTimeout", "4294967296"}, nullptr, 64, "from 0 to 4294967295"},
        {{"settings", "set", "SendRetries", "101"},
         nullptr,
         64,
         "SendRetries takes a number from 0 to 100"},
        {{"settings", "set", "SendRetryPause", "60001"}, nullptr, 64, "from 0 to 60000"},
        {{"settings", "set", "KeepAliveIdle", "7201"},
         nullptr,
         64,
         "KeepAliveIdle takes a number from 0 to 7200"},
        {{"settings", "set", "KeepAliveInterval", "0"}, nullptr, 64, "from 1 to 600"},
        {{"settings", "set", "KeepAliveProbes", "101"}, nullptr, 64, "from 1 to 100"},
        {{"settings", "set", "ConnectTimeout", "99"}, nullptr, 64, "from 100 to 600000"},
        {{"settings", "set", "NoSuchSetting", "1"}, nullptr, 64, "NoSuchSetting"},
        {{"settings", "set", "Port_New", "many"}, nullptr, 64, "number"},
    };
    // Wait must come first: it drains both pipes to their end, and only then do Err and Out hold
    // everything the command said. The checks are EXPECTs, so a failing row does not keep the
    // others from running.
    const auto expect = [](const CRow& row, CCliProcess& cli) {
        SCOPED_TRACE(Joined(row.args));
        EXPECT_EQ(cli.Wait(seconds(60)), row.status) << cli.Err();
        EXPECT_NE(cli.Err().find(row.said), std::string::npos) << cli.Err();
        EXPECT_EQ(cli.Out(), "");
    };
    // The rows without a fault run at once; a row's fault is the controller's for that row alone.
    std::deque<CCliProcess> together;
    // CCliProcess can be neither copied nor moved. A deque builds its elements in place and leaves
    // them where they are, while a growing vector would have to relocate them.
    for (const CRow& row : rows) {
        if (row.fault == nullptr)
            together.emplace_back(row.args);
    }
    // Taken only after the last emplace_back, which would have invalidated it. It moves on just
    // for rows without a fault, so it stays in step with the order in which those were started.
    auto next = together.begin();
    for (const CRow& row : rows) {
        if (row.fault == nullptr)
            expect(row, *next++);
    }
    // Comes after the loop that waits for the other rows, since a fault set at the controller
    // would meet their requests too.
    for (const CRow& row : rows) {
        if (row.fault == nullptr)
            continue;
        controller.Control({{"command", "fault"}, {"fault", row.fault}});
        CCliProcess alone(row.args);
        expect(row, alone);
        // Cleared only when the command has ended; otherwise its request might slip through before
        // the fault, or the next row might meet a fault that is not its own.
        controller.Control({{"command", "clear-faults"}});
    }
}

TEST_F(CliCommands, NoAnswerNamesTheHostAndThePort) {
    const uint16_t port = UnusedPort();
    // The path still carries the port of the running controller, yet the message must name the
    // unused one: the setting decides where a request goes, not the port in the path. A full path
    // also avoids the look-up, which has a message of its own.
    const std::string path = PathOf("PLC_1\\Tavix");
    ASSERT_EQ(RunCli({"settings", "set", "Port_New", std::to_string(port)}).status, 0);
    const CCliResult r = RunCli({"get", path, "LED"});
    EXPECT_EQ(r.status, EfpCode(EFP_CONNECTION_FAILURE)) << r.err;
    EXPECT_NE(r.err.find("EFP_CONNECTION_FAILURE (7): no answer from LOCALHOST on port " +
                         std::to_string(port)),
              std::string::npos)
        << r.err;
}

TEST_F(CliCommands, CtrlCStopsAGetCleanlyOnceTheCallUnderWayReturns) {
    // The delay keeps the answer back for 1500 ms, which leaves time for the signal to arrive
    // while the call is under way.
    controller.Control({{"command", "fault"}, {"fault", "delay:1500@GetFeature"}});
    CCliProcess get({"get", PathOf("PLC_1\\Tavix"), "LED"});
    // The signal is sent only when the controller reports that it holds the request. Sent earlier,
    // it could reach a process that has not yet begun the call.
    ASSERT_TRUE(controller.WaitForHeld(1)) << controller.Status();
    get.Signal(SIGINT);
    // 128 + 2 gives 130. Wait reports the same number for a process killed by SIGINT, so the
    // status alone does not prove a clean stop; the check that no connection is left at the
    // controller does.
    EXPECT_EQ(get.Wait(seconds(30)), 128 + SIGINT) << get.Err();
    EXPECT_EQ(get.Out(), "") << "a stopped command prints no result";
    EXPECT_TRUE(controller.WaitForStatus(NoConnections)) << controller.Status();
}

// Browse gives no code for a host it skips: the message names both ways it can fail.
TEST_F(CliCommands, ALookUpThatFindsNothingNamesThePortAndThePage) {
    // The controller is up and its port is right, but it serves another page. The look-up then
    // fails just as it would with nobody there, which is why the message must give the page as
    // well as the port.
    ASSERT_EQ(RunCli({"settings", "set", "PageDir", "/wrong"}).status, 0);
    const CCliResult r = RunCli({"get", "PLC_1", "LED"});
    EXPECT_EQ(r.status, EfpCode(EFP_CONNECTION_FAILURE)) << r.err;
    EXPECT_NE(r.err.find("look-up of \"PLC_1\" failed: no controller answered a Browse on "
                         "LOCALHOST port " +
                         std::to_string(controller.Port()) + ", page /wrong"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("is the PageDir setting its request page?"), std::string::npos) << r.err;
}

TEST_F(CliCommands, SettingsShowWhatIsStoredAndWhatIsDefault) {
    // Written in lower case on purpose: the list below must show it as ReconnectAttempt, so names
    // are matched without regard to case and shown in their own spelling.
    ASSERT_EQ(RunCli({"settings", "set", "reconnectattempt", "0"}).status, 0);
    ASSERT_EQ(RunCli({"settings", "set", "SendRetryPause", "250"}).status, 0);
    const CCliResult r = RunCli({"--json", "settings"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json settings = Parsed(r.out);
    ASSERT_TRUE(settings.is_array()) << r.out;
    const json reconnect = {{"name", "ReconnectAttempt"}, {"value", 0}, {"source", "store"}};
    const json port = {{"name", "Port_New"}, {"value", controller.Port()}, {"source", "store"}};
    const json pause = {{"name", "SendRetryPause"}, {"value", 250}, {"source", "store"}};
    // None of these four is set in this test, so the values listed are the defaults. The messages
    // of the stop tests further down are worked out from the same numbers.
    for (const auto& [name, value] : {std::pair<const char*, int>{"KeepAliveIdle", 2},
                                      {"KeepAliveInterval", 1},
                                      {"KeepAliveProbes", 3},
                                      {"ConnectTimeout", 4000}}) {
        // The fallbacks "" and -1 match no row of the table, so an entry that lacks a name or a
        // value is passed over.
        const auto listed = [&](const json& setting) {
            return setting.value("name", "") == name && setting.value("value", -1) == value;
        };
        EXPECT_NE(std::find_if(settings.begin(), settings.end(), listed), settings.end()) << r.out;
    }
    EXPECT_NE(std::find(settings.begin(), settings.end(), reconnect), settings.end()) << r.out;
    EXPECT_NE(std::find(settings.begin(), settings.end(), pause), settings.end()) << r.out;
    EXPECT_NE(std::find(settings.begin(), settings.end(), port), settings.end()) << r.out;
    // The path stands alone on its line, without a label, so that a script can use the output as
    // it is.
    EXPECT_EQ(RunCli({"settings", "path"}).out, store.Path() + "\n");
}

// Only whole lines and printable characters reach a terminal.
bool NoControls(const std::string& out) {
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        // In UTF-8 the control characters U+0080 to U+009F are the byte C2 followed by 80 to 9F;
        // U+009B, for example, is C2 9B. The bound on i comes before the look at the next byte, so
        // a C2 at the very end is not read past.
        const bool c1 = c == 0xC2 && i + 1 < out.size() &&
                        static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(out[i + 1]) <= 0x9F;
        // The newline is the one control character let through. Tab, carriage return and escape
        // are below 0x20 and fail, and 0x7F is named separately because it lies above the
        // printable range.
        if ((c < 0x20 && c != '\n') || c == 0x7F || c1)
            return false;
    }
    return true;
}

// What a controller says is shown with its control characters escaped, so that it cannot move
// the cursor, clear the screen or retitle the window; JSON carries it as it came.
TEST(CliOutput, AControllersTextCannotSteerTheTerminal) {
    const CTempStore store;
    const std::string model = store.Path() + ".model.json";
    std::ofstream(model) << R"({"controllers": [{"name": "PLC_1", "type": "Sim\u001b[2J",
        "status": "RUN\u009b31m", "features": [{"name": "LED",
        "attributes": {"Run": "\u001b]0;owned\u0007red\u007f"}}]}]})";
    const CControllerProcess controller{{"--config", model}};
    ASSERT_TRUE(controller.Running()) << controller.Error();
    ASSERT_EQ(RunCli({"register"}).status, 0);
    ASSERT_EQ(RunCli({"settings", "set", "Port_New", std::to_string(controller.Port())}).status, 0);
    struct CRow {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const CRow rows[] = {
        {{"browse"}, {"Sim\\x1b[2J", "RUN\\u009b31m"}},
        {{"get", "PLC_1", "LED"}, {"\\x1b]0;owned\\x07red\\x7f"}},
        {{"watch", "PLC_1", "LED", "--count", "1"}, {"Run=\\x1b]0;owned\\x07red\\x7f"}},
    };
    for (const CRow& row : rows) {
        const CCliResult r = RunCli(row.args);
        ASSERT_EQ(r.status, 0) << Joined(row.args) << ": " << r.err;
        // Checks the whole output, beyond the fragments looked for below, so a control character
        // that slips through anywhere fails the row.
        EXPECT_TRUE(NoControls(r.out)) << Joined(row.args) << ": " << r.out;
        for (const std::string& shown : row.shown)
            EXPECT_NE(r.out.find(shown), std::string::npos) << Joined(row.args) << ": " << r.out;
    }
    const CCliResult scripted = RunCli({"--json", "get", "PLC_1", "LED"});
    ASSERT_EQ(scripted.status, 0) << scripted.err;
    // Parsing undoes the escapes of JSON itself, so the comparison is with the very characters the
    // model gave. The visible \x form is for people and would be wrong data here.
    EXPECT_EQ(Parsed(scripted.out)["attributes"][0]["value"], "\x1b]0;owned\x07red\x7f")
        << scripted.out;
}

// Changes arrive on Sorvik's poller thread while the CLI waits on its own: the ThreadSanitizer
// lane runs these too.
class CliWatchConcurrency : public CliCommands {};

TEST_F(CliWatchConcurrency, JsonCountsTheFirstValuesAsAChange) {
    // The first values are event one, so two real changes must follow; they come from the
    // fixture's LED.Run, which changes by itself.
    const CCliResult r = RunCli({"--json", "watch", "PLC_1", "LED", "--count", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> events;
    for (size_t start = 0; start < r.out.size();) {
        const size_t end = r.out.find('\n', start);
        events.push_back(Parsed(r.out.substr(start, end - start)));
        start = end + 1;
    }
    ASSERT_EQ(events.size(), 3u) << r.out;
    for (const json& e : events) {
        EXPECT_EQ(e["event"], "changed") << e;
        EXPECT_EQ(e["feature"], "LED") << e;
        // The same id on each event shows that one registration delivered them all, and not a new
        // one for each change.
        EXPECT_EQ(e["id"], events[0]["id"]) << e;
        ASSERT_TRUE(e["attributes"].is_array()) << e;
        EXPECT_EQ(e["attributes"][0]["name"], "Run") << e;
    }
    EXPECT_TRUE(controller.WaitForStatus(NoConnections)) << controller.Status();
}

TEST_F(CliWatchConcurrency, EndsAfterItsSeconds) {
    // KeySwitch is watched because nothing changes it here; the LED would add lines of its own.
    // The output can therefore be compared whole, and reaching the time limit counts as success
    // with status 0.
    const CCliResult r = RunCli({"watch", "PLC_1", "KeySwitch", "--seconds", "0.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "KeySwitch #1: Value=RUN\n");
}

TEST_F(CliWatchConcurrency, CtrlCEndsItAndUnregistersAtTheController) {
    CCliProcess watch({"--json", "watch", "PLC_1", "LED"});
    std::string line;
    ASSERT_TRUE(watch.ReadLine(line, seconds(30))) << watch.Err();
    // Waits until the controller itself holds the registration. Without this, the check at the end
    // for no connections could be met by a watch that never registered.
    EXPECT_TRUE(controller.WaitForStatus(OneRegistration)) << controller.Status();
    watch.Signal(SIGINT);
    // A watch without a limit is meant to be ended this way, so the status is 0, while an
    // interrupted get gives 130.
    EXPECT_EQ(watch.Wait(seconds(30)), 0) << watch.Err();
    EXPECT_TRUE(controller.WaitForStatus(NoConnections)) << controller.Status();
}

TEST_F(CliWatchConcurrency, WithCheckItReportsTheLostControllerAndExitsWithItsCode) {
    // Here the controller process ends, so nothing is left listening on its port. The
    // stopped-process case further down loses it while its sockets stay open.
    ExpectWatchReportsTheLoss([&] { controller.Stop(); });
}

// The simulator killed and a new one started on its port: the watch says so, comes back by
// itself with the new controller's values, and counts its changes across the outage.
TEST(CliReconnectConcurrency, WatchSurvivesARestartOnTheSamePort) {
    const CTempStore store;
    CControllerProcess first;
    ASSERT_TRUE(first.Running()) << first.Error();
    // Kept as text because it is needed three times: for the setting, for the second simulator,
    // which must take the same port, and after the first one is gone.
    const std::string port = std::to_string(first.Port());
    ASSERT_EQ(RunCli({"register"}).status, 0);
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"Port_New", port}, {"ReconnectAttempt", "0"}}) {
        ASSERT_EQ(RunCli({"settings", "set", name, value}).status, 0) << name;
    }
    CCliProcess watch({"--json", "watch", "PLC_1", "LED", "--reconnect", "--count", "2"});
    std::string line;
    ASSERT_TRUE(watch.ReadLine(line, seconds(30))) << watch.Err();
    const json before = Parsed(line);
    ASSERT_EQ(before["event"], "changed") << line;
    // SIGKILL cannot be caught, so the simulator has no chance to end its connections in an
    // orderly way: the watch meets a crash, not a shutdown.
    ASSERT_EQ(kill(first.Pid(), SIGKILL), 0);
    first.Stop();
    std::vector<std::string> events;
    std::optional<CControllerProcess> next;
    json after;
    while (watch.ReadLine(line, seconds(30))) {
        after = Parsed(line);
        events.push_back(after["event"]);
        // The new controller starts only when the watch has said that it is reconnecting, which
        // proves that the outage was noticed. The test of next keeps a second "reconnecting" event
        // from starting another simulator on the port in use.
        if (after["event"] == "reconnecting" && !next) {
            EXPECT_GE(after["attempt"], 1) << line;
            EXPECT_GT(after["seconds"], 0.0) << line;
            // The new controller's LED shows an error at once: the values after the outage are
            // its own, not the old ones again.
            next.emplace(std::vector<std::string>{"--port", port, "--change", "LED.Error=On@50"});
            ASSERT_TRUE(next->Running()) << next->Error();
        }
        // The first change after the outage ends the loop and stays in after, where the comparison
        // of the attributes needs it.
        if (after["event"] == "changed")
            break;
    }
    // The shortest course has four events: lost, reconnecting, restored, changed. The size is
    // asserted first because the checks below index from both ends; further "reconnecting" events
    // may lie between them.
    ASSERT_GE(events.size(), 4u) << watch.Err();
    EXPECT_EQ(events.front(), "lost");
    EXPECT_EQ(events[1], "reconnecting");
    EXPECT_EQ(events[events.size() - 2], "restored");
    EXPECT_EQ(events.back(), "changed");
    const json error = {{"name", "Error"}, {"value", "On"}};
    const json& attributes = after["attributes"];
    // Error=On is counted 0 times before the outage and once after it. Only the new controller
    // sets it, so values repeated from the old one would not pass.
    EXPECT_EQ(std::count(before["attributes"].begin(), before["attributes"].end(), error), 0)
        << before;
    EXPECT_EQ(std::count(attributes.begin(), attributes.end(), error), 1) << after;
    // With --count 2, the first values before the outage are one and the change after it is the
    // second, so the command ends by itself with 0.
    EXPECT_EQ(watch.Wait(seconds(30)), 0) << "the count goes on across the outage: " << watch.Err();
}

// The datagram goes to 127.0.0.1, never to a group, and the answers to a port of the test's own.
// The simulator announces a name that no resolver knows: the printed paths carry the address it
// answered from, so that the next command reaches it.
TEST_F(CliCommands, DiscoverPrintsPathsThatTheNextCommandReaches) {
    const uint16_t answerPort = UnusedPort();
    // A second simulator beside the fixture's. It is given 0 as its discovery port and the number
    // actually in use is read back from it; the answer port, in contrast, must be agreed
    // beforehand, since both sides are told it.
    const CControllerProcess announcing({"--discovery", "--discovery-listen", "127.0.0.1",
                                         "--discovery-port", "0", "--answer-port",
                                         std::to_string(answerPort), "--announce", "plc-nowhere"});
    ASSERT_TRUE(announcing.Running()) << announcing.Error();
    // Port_New is moved to the announcing simulator as well. Otherwise the get at the end would go
    // to the fixture's controller and prove nothing about the printed path.
    const std::vector<std::pair<const char*, std::string>> settings = {
        {"MC_IP_ADDR", "127.0.0.1"},
        {"MC_REQ_PORT", std::to_string(announcing.DiscoveryPort())},
        {"MC_RES_PORT", std::to_string(answerPort)},
        {"Port_New", std::to_string(announcing.Port())}};
    for (const auto& [name, value] : settings)
        ASSERT_EQ(RunCli({"settings", "set", name, value}).status, 0) << name;
    const CCliResult r = RunCli({"--json", "discover"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The address stands where browse would print LOCALHOST. The announced name appears only in
    // its own field and not in the path.
    const std::string prefix =
        "http://127.0.0.1:" + std::to_string(announcing.Port()) + "//goform/Request\\";
    const json found = json::array({{{"path", prefix + "PLC_1\\Tavix"},
                                     {"status", "RUN"},
                                     {"address", "127.0.0.1"},
                                     {"announced", "plc-nowhere"}},
                                    {{"path", prefix + "Slot\\TavixSlot"},
                                     {"status", "STOP"},
                                     {"address", "127.0.0.1"},
                                     {"announced", "plc-nowhere"}}});
    ASSERT_EQ(Parsed(r.out), found) << r.out;
    // The path was just asserted to equal the printed one, so this is the command a user would run
    // after copying it from the output.
    const CCliResult get = RunCli({"--json", "get", found[0]["path"], "AutoStart"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(Parsed(get.out)["attributes"], json::array({{{"name", "Value"}, {"value", "Off"}}}))
        << get.out;
}

// A controller that takes requests and never answers them: the CLI registered in a store of the
// test's own that sends every request there.
class CliStop : public ::testing::Test {
  protected:
    // The 20 s of ReceiveTimeout outlast the waits of 10 s in these tests. A held request
    // therefore cannot time out by itself while a test looks at what the signals do.
    void SetUp() override {
        ASSERT_EQ(RunCli({"register"}).status, 0);
        for (const auto& [name, value] :
             {std::pair<const char*, std::string>{"Port_New", std::to_string(hung.Port())},
              {"ReceiveTimeout", "20000"}}) {
            ASSERT_EQ(RunCli({"settings", "set", name, value}).status, 0) << name;
        }
    }

    // A full path, so that the first request held is the connect to this controller and not the
    // Browse of a look-up.
    std::string Path() const {
        return "http://LOCALHOST:" + std::to_string(hung.Port()) + "//goform/Request\\PLC_1\\Tavix";
    }

    CTempStore store;
    // Takes each request and keeps it open without a reply, so a command stays inside its first
    // call until it is ended from outside.
    CFixtureHttpServer hung{CFixtureReply{"", CFixtureReply::EEnding::kHold}};
};

// The first signal is taken and told about; the second ends the process at once, whatever the
// command waits for.
TEST_F(CliStop, ASecondSignalEndsAnyCommandAtOnce) {
    struct CRow {
        std::vector<std::string> args;
        int signal;
        std::string notice;  // how long the clean stop can take
    };
    // The minutes come from these numbers. One request takes 11 attempts of 20 s and 10 pauses of
    // 1 s, 230 s in all, told as 4 min; two take 460 s, told as 8 min. The time for a silent host
    // is 5 s for each request by the default probes: 2 s idle and 3 probes 1 s apart.
    const std::string attempts = "of up to 11 attempts, ReceiveTimeout 20000 ms each, 1 s apart";
    const CRow rows[] = {
        {{"get", Path(), "LED"},
         SIGINT,
         "up to 8 min (2 requests " + attempts + "), up to 10 s if its host has gone silent."},
        {{"set", Path(), "KeySwitch", "Value=STOP"}, SIGTERM, "up to 8 min (2 requests"},
        {{"features", Path()}, SIGINT, "up to 8 min (2 requests"},
        {{"get", "PLC_1", "LED"}, SIGINT, "up to 8 min (2 requests"},
        {{"browse"},
         SIGTERM,
         "up to 4 min (1 request " + attempts + "), up to 5 s if its host has gone silent."},
        {{"watch", Path(), "LED", "--check"}, SIGTERM, "up to 8 min (2 requests"},
    };
    // All at once, each with its one request held: the notices come a second after the
    // signals, and the rows wait out that second together.
    std::deque<CCliProcess> clis;
    for (const CRow& row : rows)
        clis.emplace_back(row.args);
    // Signals go out only when each command has its request at the server, so every one of them is
    // caught inside a call.
    ASSERT_TRUE(hung.WaitForRequests(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i)
        clis[i].Signal(rows[i].signal);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const CRow& row = rows[i];
        CCliProcess& cli = clis[i];
        SCOPED_TRACE(Joined(row.args));
        // The notice names the signal that came.
        const char* quits = row.signal == SIGTERM
                                ? ". A second SIGTERM (or a Ctrl-C) quits at once."
                                : ". A second Ctrl-C quits at once.";
        // This sentence closes the notice. Once it has been read, the times that stand before it
        // are in Err() too and can be searched without another wait.
        EXPECT_TRUE(cli.WaitForErr(quits, seconds(10))) << cli.Err();
        EXPECT_NE(cli.Err().find(row.notice), std::string::npos) << cli.Err();
        cli.Signal(row.signal);
        // The 10 s allowed are half of one attempt, so a command that waited for its held request
        // would fail here. The status is 130 after SIGINT and 143 after SIGTERM.
        EXPECT_EQ(cli.Wait(seconds(10)), 128 + row.signal) << cli.Err();
    }
}

// The notice counts the attempts and pauses that the settings give.
TEST_F(CliStop, TheNoticeTakesTheSendRetrySettings) {
    // Two retries make 3 attempts. Each request then takes 3 times 20 s and 2 pauses of 5 s, 70 s
    // in all; two requests take 140 s, which is rounded up to 3 min.
    ASSERT_EQ(RunCli({"settings", "set", "SendRetries", "2"}).status, 0);
    ASSERT_EQ(RunCli({"settings", "set", "SendRetryPause", "5000"}).status, 0);
    CCliProcess cli({"get", Path(), "LED"});
    ASSERT_TRUE(hung.WaitForRequests(1));
    cli.Signal(SIGINT);
    EXPECT_TRUE(cli.WaitForErr("A second Ctrl-C quits at once.", seconds(10))) << cli.Err();
    EXPECT_NE(cli.Err().find("up to 3 min (2 requests of up to 3 attempts, ReceiveTimeout 20000 "
                             "ms each, 5 s apart)"),
              std::string::npos)
        << cli.Err();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(seconds(10)), 128 + SIGINT) << cli.Err();
}

// A host gone silent ends each request when the probes or the connect's limit say, unless the
// attempt's time (ReceiveTimeout 20000 here) ends first; then the read's second attempt meets
// the silence at its connect. The commands start one by one, each with the settings so far,
// and wait out the notice together.
TEST_F(CliStop, TheNoticeTellsHowSoonASilentHostIsGivenUp) {
    struct CRow {
        std::vector<std::pair<const char*, const char*>> settings;
        std::string silent;
    };
    // Settings pile up from row to row, and the get counts two requests. By default probes give up
    // after 2 + 3 x 1 = 5 s: 10 s. Row two has 4 + 3 x 2 = 10 s: 20 s. In row three the connect's
    // 15 s is longer: 30 s. In the last two the attempt ends first: 20 s, a 1 s pause and a 4 s
    // connect make 25 s: 50 s.
    const CRow rows[] = {
        {{}, "up to 10 s if its host"},
        {{{"KeepAliveIdle", "4"}, {"KeepAliveInterval", "2"}, {"KeepAliveProbes", "3"}},
         "up to 20 s if its host"},
        {{{"ConnectTimeout", "15000"}}, "up to 30 s if its host"},
        {{{"KeepAliveIdle", "0"}, {"ConnectTimeout", "4000"}}, "up to 50 s if its host"},
        {{{"KeepAliveIdle", "30"}}, "up to 50 s if its host"},
    };
    std::deque<CCliProcess> clis;
    for (const CRow& row : rows) {
        for (const auto& [name, value] : row.settings)
            ASSERT_EQ(RunCli({"settings", "set", name, value}).status, 0) << name;
        clis.emplace_back(std::vector<std::string>{"get", Path(), "LED"});
        // The number of requests grows by one with each command. Waiting for it here makes sure
        // that this command has taken its settings before the next row changes the store.
        ASSERT_TRUE(hung.WaitForRequests(clis.size()));
    }
    // Signalled together after the last start, so the delay before the notice passes once for all
    // rows and not once for each.
    for (CCliProcess& cli : clis)
        cli.Signal(SIGINT);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].silent);
        CCliProcess& cli = clis[i];
        EXPECT_TRUE(cli.WaitForErr("A second Ctrl-C quits at once.", seconds(10))) << cli.Err();
        EXPECT_NE(cli.Err().find(rows[i].silent), std::string::npos) << cli.Err();
        cli.Signal(SIGINT);
        EXPECT_EQ(cli.Wait(seconds(10)), 128 + SIGINT) << cli.Err();
    }
}

// The deadline covers the whole command: here its Connect never returns. The CLI runs with the
// tests' short grace after the deadline.
TEST_F(CliStop, WatchIsGoneSoonAfterItsSecondsWhateverTheControllerDoes) {
    // The 30 s are only a guard against hanging. A watch that reaches its time limit normally
    // exits with 0; here the clean stop gets no answer, so the status is that of a failed
    // connection.
    const CCliResult r = RunCli({"watch", Path(), "LED", "--seconds", "0.5"}, seconds(30));
    EXPECT_EQ(r.status, EfpCode(EFP_CONNECTION_FAILURE)) << r.err;
    // The message gives whole seconds, so the grace is cut to seconds in the same way. Taking it
    // from the shared constant keeps this text right when the grace is changed.
    const auto grace = std::chrono::duration_cast<seconds>(kShortStopGrace).count();
    EXPECT_NE(r.err.find("the controller did not answer the clean stop within " +
                         std::to_string(grace) + " s of the deadline"),
              std::string::npos)
        << r.err;
}

// With a short ReceiveTimeout; the simulator's long polls are shorter still.
class CliHungController : public ::testing::Test {
  protected:
    // ReceiveTimeout at 250 ms lies above the simulator's long poll of 100 ms. A quiet but healthy
    // controller thus answers in time, and only one that really hangs is taken as lost.
    void SetUp() override {
        ASSERT_TRUE(controller.Running()) << controller.Error();
        ASSERT_EQ(RunCli({"register"}).status, 0);
        for (const auto& [name, value] :
             {std::pair<const char*, std::string>{"Port_New", std::to_string(controller.Port())},
              {"ReceiveTimeout", "250"},
              {"ReconnectAttempt", "0"}}) {
            ASSERT_EQ(RunCli({"settings", "set", name, value}).status, 0) << name;
        }
    }
    // A test may have left the simulator stopped by SIGSTOP, and a stopped process acts on no
    // signal but SIGKILL until it is continued. For a running one SIGCONT changes nothing.
    void TearDown() override { kill(controller.Pid(), SIGCONT); }

    CTempStore store;
    CControllerProcess controller{{"--long-poll-ms", "100"}};
};

// Every attempt of the exchange runs out of time: 11 of 250 ms.
TEST_F(CliHungController, AReadFromAControllerThatNeverAnswersFails) {
    // Only GetFeature hangs. The look-up of PLC_1 and the connect still succeed, so the failure
    // belongs to the read itself, as the words "get LED failed" confirm.
    controller.Control({{"command", "fault"}, {"fault", "hang@GetFeature"}});
    const CCliResult r = RunCli({"get", "PLC_1", "LED"}, seconds(60));
    EXPECT_EQ(r.status, EfpCode(EFP_CONNECTION_FAILURE)) << r.err;
    EXPECT_NE(r.err.find("get LED failed: EFP_CONNECTION_FAILURE (7)"), std::string::npos) << r.err;
}

TEST_F(CliHungController, WatchWithCheckReportsAStoppedControllerLost) {
    // The process is frozen but not gone: the system keeps its sockets open, so connections are
    // not refused and only the time limit can show the loss.
    ExpectWatchReportsTheLoss([&] { ASSERT_EQ(kill(controller.Pid(), SIGSTOP), 0); });
}

TEST(CliModule, WithoutRegistrationTheModuleIsNotFound) {
    const CTempStore store;
    const CCliResult r = RunCli({"browse"});
    // Nothing has been registered in this new store, so there is no module to load. 69 is the
    // status for that, and the message names the command that helps.
    EXPECT_EQ(r.status, 69);
    EXPECT_NE(r.err.find("sorvik register"), std::string::npos) << r.err;
    // With --module the registration is not asked for, so the message must name the path that was
    // given instead of advising to register.
    const CCliResult missing = RunCli({"--module", "/nonexistent/libsorvik.so", "browse"});
    EXPECT_EQ(missing.status, 69);
    EXPECT_NE(missing.err.find("/nonexistent/libsorvik.so"), std::string::npos) << missing.err;
}

TEST(CliModule, ModuleOptionWorksWithoutRegistration) {
    const CTempStore store;
    const CControllerProcess controller;
    ASSERT_TRUE(controller.Running()) << controller.Error();
    ASSERT_EQ(RunCli({"settings", "set", "Port_New", std::to_string(controller.Port())}).status, 0);
    // Only the port is in the store here. The option replaces the registration alone; the settings
    // are still read from the store.
    const CCliResult r = RunCli({"--module", SORVIK_MODULE_PATH, "--json", "get", "PLC_1", "PLC"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Parsed(r.out)["feature"], "PLC") << r.out;
}

// The module shown is the one a host would load: a registration that is no text is none.
TEST(CliModule, SettingsShowTheModuleAHostWouldLoad) {
    struct CRow {
        const char* row;
        const char* line;  // the default value of the class's InprocServer32
        const char* module;
    };
    // Only the plain string counts as a module path. The number, the expandable string and the
    // binary value are present under the same key, yet each must read as no registration.
    const CRow rows[] = {
        {"text", "@=\"/x/libsorvik.so\"", "/x/libsorvik.so"},
        {"number", "@=dword:00410041", ""},
        {"expandable string", "@=hex(2):2f,00,00,00", ""},
        {"binary", "@=hex:41,00,00,00", ""},
    };
    constexpr const char* kClass = "{254D8A21-0E28-4FFE-8476-71C8BC076A67}";
    for (const CRow& row : rows) {
        // Both keys are needed, since the look-up goes from the name Sorvik.IPLC to the class
        // identifier and from there to InprocServer32. Only the type of the last value differs
        // between rows.
        const CTempStore store(RegText("HKEY_CLASSES_ROOT\\Sorvik.IPLC\\CLSID",
                                       {std::string("@=\"") + kClass + "\""}) +
                               "[HKEY_CLASSES_ROOT\\CLSID\\" + kClass + "\\InprocServer32]\n" +
                               row.line + "\n");
        const CCliResult r = RunCli({"--json", "settings"});
        ASSERT_EQ(r.status, 0) << row.row << ": " << r.err;
        const json settings = Parsed(r.out);
        ASSERT_TRUE(settings.is_array()) << row.row << ": " << r.out;
        // The registration is the last entry of the list, after the settings proper.
        EXPECT_EQ(settings.back().value("name", ""), "Sorvik.IPLC") << row.row << ": " << r.out;
        // The fallback "?" tells a missing value from an empty one: the rows without a usable path
        // expect "" and would not accept an absent field.
        EXPECT_EQ(settings.back().value("value", "?"), row.module) << row.row << ": " << r.out;
    }
}

TEST(CliModule, UnparsableStoreIsReportedWithItsLine) {
    const CTempStore store("Windows Registry Editor Version 5.00\n\nnot a line of a .reg file\n");
    // Reading and writing commands are refused alike. The settings set row matters most: going on
    // with a store that was only partly understood could lose what it holds.
    const std::vector<std::vector<std::string>> commands = {{"settings", "show"},
                                                            {"get", "PLC_1", "LED"},
                                                            {"browse"},
                                                            {"settings", "set", "Port_New", "80"}};
    for (const std::vector<std::string>& args : commands) {
        const CCliResult r = RunCli(args);
        EXPECT_EQ(r.status, 78) << Joined(args) << ": " << r.err;
        EXPECT_NE(r.err.find(store.Path()), std::string::npos) << Joined(args) << ": " << r.err;
        EXPECT_NE(r.err.find("line 3 does not parse"), std::string::npos)
            << Joined(args) << ": " << r.err;
    }
}

// A store path that leads to no regular file is named with what it is, and neither a read nor
// a write touches it; a device is made only where this process may, beside the store.
TEST(CliModule, AStoreThatIsNoRegularFileIsLeftAsItIs) {
    const CTempStore store;
    struct CRow {
        const char* kind;
        const char* said;
        bool (*make)(const char* path);
    };
    // The lambdas capture nothing and so convert to the plain function pointer of the row. Each
    // makes its object at the path given and says whether that worked.
    const CRow rows[] = {
        {"FIFO", "it is a FIFO", [](const char* path) { return ::mkfifo(path, 0666) == 0; }},
        {"folder", "it is a folder", [](const char* path) { return ::mkdir(path, 0777) == 0; }},
        {"device", "it is a character device",
         [](const char* path) { return ::mknod(path, S_IFCHR | 0666, makedev(1, 3)) == 0; }},
    };
    for (const CRow& row : rows) {
        const std::string path = store.Path() + "." + row.kind;
        // Making a device node usually needs privileges. Where that is refused, the row is
        // reported with its reason and left out, and the test does not fail.
        if (!row.make(path.c_str())) {
            std::cout << "no " << row.kind << " row: " << std::strerror(errno) << "\n";
            continue;
        }
        struct stat before;
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        ::setenv("SORVIK_REGISTRY", path.c_str(), 1);
        // One command reads and one writes. The path reaches them through SORVIK_REGISTRY, which
        // was just changed in this process and is inherited by its children.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"settings", "show"},
              std::vector<std::string>{"settings", "set", "Protocol", "ftp"}}) {
            // A plain open of a FIFO for reading blocks until somebody writes to it. A command
            // that opened the store before looking at its kind would hang until RunCli's bound of
            // 60 s and give -1.
            const CCliResult r = RunCli(args);
            EXPECT_EQ(r.status, 78) << row.kind << ", " << Joined(args) << ": " << r.err;
            EXPECT_NE(r.err.find(path + " cannot be used: " + row.said), std::string::npos)
                << row.kind << ", " << Joined(args) << ": " << r.err;
        }
        struct stat after;
        ASSERT_EQ(::lstat(path.c_str(), &after), 0) << row.kind;
        // The mode and the device number show that the kind is unchanged. The inode number also
        // catches an object that was removed or renamed over and replaced by one of the same kind.
        EXPECT_EQ(after.st_mode, before.st_mode) << row.kind;
        EXPECT_EQ(after.st_rdev, before.st_rdev) << row.kind;
        EXPECT_EQ(after.st_ino, before.st_ino) << row.kind;
        // Not even the lock file beside the store may appear, so the kind has to be looked at
        // before locking begins.
        EXPECT_NE(::access((path + ".lock").c_str(), F_OK), 0) << row.kind;
    }
    ::setenv("SORVIK_REGISTRY", store.Path().c_str(), 1);
}

// Each row breaks one thing in a store of its own: doctor passes the checks before it, names it
// with what to do, and stops.
TEST(CliDoctor, NamesTheFirstBrokenThing) {
    const CControllerProcess controller;
    CControllerProcess stopped;
    const CFixtureHttpServer notAController{
        CFixtureReply{HttpResponse("404 Not Found", ""), CFixtureReply::EEnding::kClose}};
    ASSERT_TRUE(controller.Running() && stopped.Running()) << controller.Error() << stopped.Error();
    // Writing a setting also creates the store, so this alone gets a row past the first check.
    // registeredAt adds the module and thereby passes the second.
    const auto atPort = [](uint16_t port) {
        ASSERT_EQ(RunCli({"settings", "set", "Port_New", std::to_string(port)}).status, 0);
    };
    const auto registeredAt = [&](uint16_t port) {
        ASSERT_EQ(RunCli({"register"}).status, 0);
        atPort(port);
    };
    const uint16_t closed = UnusedPort();
    // Read while the simulator runs, because the row's text is built from it before breakIt stops
    // the process.
    const uint16_t stoppedPort = stopped.Port();
    struct CRow {
        const char* name;
        std::function<void()> breakIt;
        // Four things are checked in turn: the store, the module, a listener on the port, and a
        // controller that answers there. A row that breaks the third has 2 checks passed, and the
        // intact one has 4.
        size_t passed;  // checks before the broken one
        int status;
        std::string said;  // on the FAIL line
        std::vector<std::string> args = {"doctor"};
    };
    const CRow rows[] = {
        {"no store", [] {}, 0, 78, "there is no settings store at "},
        {"no module at --module",
         [&] { atPort(controller.Port()); },
         1,
         69,
         "cannot load the module: /nowhere/libsorvik.so",
         {"--module", "/nowhere/libsorvik.so", "doctor"}},
        {"no registration", [&] { atPort(controller.Port()); }, 1, 69,
         "Sorvik.IPLC is not registered in "},
        {"wrong port, nothing there", [&] { registeredAt(closed); }, 2, 7,
         "nothing listens on LOCALHOST port " + std::to_string(closed) +
             " (Port_New, from the store) \u2014 start the controller, or give its port"},
        {"wrong port, no controller there", [&] { registeredAt(notAController.Port()); }, 3, 7,
         "no controller answered a Browse of LOCALHOST port " +
             std::to_string(notAController.Port()) + ", page /goform/Request \u2014 is Port_New"},
        {"simulator down",
         [&] {
             registeredAt(stoppedPort);
             stopped.Stop();
         },
         2, 7, "nothing listens on LOCALHOST port " + std::to_string(stoppedPort)},
        {"nothing broken", [&] { registeredAt(controller.Port()); }, 4, 0, ""},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new store before anything is written, which is why "no store" needs no
        // action of its own. It must exist before breakIt, whose commands write into it.
        const CTempStore store;
        row.breakIt();
        const CCliResult r = RunCli(row.args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        std::vector<std::string> lines;
        for (size_t start = 0; start < r.out.size();) {
            const size_t end = r.out.find('\n', start);
            lines.push_back(r.out.substr(start, end - start));
            start = end + 1;
        }
        // With 2 checks passed and a failure there are 3 lines, and with nothing broken 4. The
        // exact number proves that doctor stops at the first failure and does not go on to checks
        // that depend on it.
        ASSERT_EQ(lines.size(), row.passed + (row.status != 0 ? 1 : 0)) << r.out;
        // rfind with position 0 looks only at the start of the text, so this asks whether the line
        // begins with the mark.
        for (size_t i = 0; i < row.passed; ++i)
            EXPECT_EQ(lines[i].rfind("ok    ", 0), 0u) << lines[i];
        if (row.status != 0) {
            EXPECT_EQ(lines.back().rfind("FAIL  ", 0), 0u) << lines.back();
            EXPECT_NE(lines.back().find(row.said), std::string::npos) << lines.back();
        }
    }
}

// The registration found by settings, as {module, store}; nulls when the row is missing.
json RegistrationRow() {
    // Asks the CLI itself, so the answer is the registration that a command run at this moment
    // would find. Callers compare both values at once, the module and the store it came from.
    const CCliResult r = RunCli({"--json", "settings"});
    for (const json& row : Parsed(r.out)) {
        if (row.is_object() && row["name"] == "Sorvik.IPLC")
            return {row["value"], row["source"]};
    }
    // An array of two nulls equals none of the expected pairs of strings. A missing row is thereby
    // told from a row that is there with empty values.
    return {nullptr, nullptr};
}

// A registration for every user: the user's store needs none, the user's own wins over it, and
// each unregister removes only its own store's.
TEST(CliMachineStore, RegisterSystemServesEveryUserAndTheUsersOwnWins) {
    const CTempStore store;
    const CCliResult system = RunCli({"register", "--system"});
    ASSERT_EQ(system.status, 0) << system.err;
    EXPECT_NE(system.out.find(" in " + store.MachinePath()), std::string::npos) << system.out;
    // The check comes before any command without --system has written something, so a store found
    // here could only have come from the system-wide registration.
    EXPECT_FALSE(std::filesystem::exists(store.Path())) << "nothing of the user's is written";
    // Kept for the comparisons that follow: the same module is registered in both places, so from
    // here on only the store in the second field may change.
    const std::string module = RegistrationRow()[0].get<std::string>();
    EXPECT_EQ(RegistrationRow(), json({module, store.MachinePath()}));
    const CCliResult doctor = RunCli({"doctor"});
    // In the doctor table above, a missing store of the user's is a failure. Here it is reported
    // as passed, because the registration is found in the machine-wide store.
    EXPECT_NE(doctor.out.find("ok    there is no settings store at " + store.Path()),
              std::string::npos)
        << doctor.out;
    EXPECT_NE(doctor.out.find("registered in " + store.MachinePath()), std::string::npos)
        << doctor.out;

    ASSERT_EQ(RunCli({"register"}).status, 0);
    // Both registrations exist now, and the user's must be the one reported.
    EXPECT_EQ(RegistrationRow(), json({module, store.Path()}));
    const CCliResult mine = RunCli({"unregister"});
    ASSERT_EQ(mine.status, 0) << mine.err;
    // The command succeeds, yet the module can still be found, so the user is told where the other
    // registration lies. The note goes to stderr.
    EXPECT_NE(mine.err.find("stays registered for every user in " + store.MachinePath()),
              std::string::npos)
        << mine.err;
    EXPECT_EQ(RegistrationRow(), json({module, store.MachinePath()}));
    ASSERT_EQ(RunCli({"unregister", "--system"}).status, 0);
    // With both registrations gone the row is still listed, with an empty module and an empty
    // store, not the nulls of a missing row.
    EXPECT_EQ(RegistrationRow(), json({"", ""}));
    EXPECT_EQ(RunCli({"browse"}).status, 69);
}

TEST(CliMachineStore, RegisterSystemRefusesAMachineStoreItCannotUse) {
    const CTempStore store;
    // A folder in the place of the file makes the store unusable even for a privileged user, whom
    // a lack of permissions would not stop.
    std::filesystem::create_directories(store.MachinePath());
    for (const char* verb : {"register", "unregister"}) {
        const CCliResult r = RunCli({verb, "--system"});
        EXPECT_EQ(r.status, 78) << verb;
        EXPECT_NE(r.err.find("the machine-wide store " + store.MachinePath() +
                             " cannot be used: it is a folder"),
                  std::string::npos)
            << verb << ": " << r.err;
    }
}

TEST(CliModule, UnregisterRemovesTheProgId) {
    const CTempStore store;
    ASSERT_EQ(RunCli({"register"}).status, 0);
    const CCliResult r = RunCli({"unregister"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The removal is shown by its effect: a later command no longer finds a module and exits with
    // 69, just as in a store where nothing was ever registered.
    EXPECT_EQ(RunCli({"browse"}).status, 69);
}

}  // namespace
}  // namespace sorvik::test
