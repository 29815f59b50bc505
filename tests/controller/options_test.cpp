// --help documents every option and the --config format; the listening line comes first.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "messages.h"
#include "raw_client.h"

namespace sorvik::test {
namespace {

// `prefix` runs the simulator under another program (unshare).
std::string RunController(const std::string& arguments, int& status,
                          const std::string& prefix = "") {
    const std::string command = prefix + SORVIK_CONTROLLER_PATH + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    status = pclose(pipe);
    return out;
}

TEST(ControllerOptions, HelpDocumentsEveryOptionAndTheFormats) {
    int status = -1;
    const std::string help = RunController("--help", status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* word : {"--bind",
                             "--port",
                             "--page",
                             "--config",
                             "--long-poll-ms",
                             "--threads",
                             "--change",
                             "--fault",
                             "--record",
                             "--discovery",
                             "--discovery-listen",
                             "--discovery-interface",
                             "--discovery-port",
                             "--answer-port",
                             "--announce",
                             "--discovery-delay-ms",
                             "--discovery-silent",
                             "--discovery-close-empty",
                             "\"controllers\"",
                             "\"timeOut\"",
                             "refuse",
                             "wrong-method",
                             "garbage",
                             "http500",
                             "delay:MS",
                             "reset",
                             "hang",
                             "trickle:MS",
                             "stop-listening",
                             "exit-after:N",
                             "/control",
                             "clear-faults",
                             "listening on"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

TEST(ControllerOptions, UnknownOptionFails) {
    int status = -1;
    RunController("--no-such-option", status);
    EXPECT_NE(WEXITSTATUS(status), 0);
}

TEST(ControllerOptions, PageOptionMovesTheRequestPage) {
    CControllerProcess sim({"--page", "/cgi/plc"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    EXPECT_EQ(Field(PostMessage(sim.Port(), Request("Browse"), "/cgi/plc?").text, "Result"), "OK");
    EXPECT_EQ(PostMessage(sim.Port(), Request("Browse")).status, 404);
}

// On Linux the whole of 127.0.0.0/8 is local, so a test can give the simulator several addresses.
TEST(ControllerOptions, ListensOnEveryBindAddressOnOnePort) {
    CControllerProcess sim({"--bind", "127.0.0.1", "--bind", "127.0.0.2"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const std::string browse = PostRequest("/goform/Request?", ToUtf16Le(Request("Browse")));
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        std::vector<int> fds{OpenAndSend(sim.Port(), browse, address)};
        ASSERT_GE(fds[0], 0) << address;
        const std::vector<std::string> answers = ReadAll(fds, std::chrono::seconds(10));
        close(fds[0]);
        EXPECT_EQ(Field(answers[0], "Result"), "OK") << address;
    }
    EXPECT_LT(OpenAndSend(sim.Port(), browse, "127.0.0.3"), 0) << "not asked to listen there";
}

TEST(ControllerOptions, RefusesABindBeyondLoopback) {
    int usage = -1;
    // A thread count of 0 supplies the exit code of a usage error, so the loop can compare against
    // it without fixing a number here.
    RunController("--threads 0", usage);
    for (const char* address : {"10.0.0.1", "0.0.0.0", "::", "192.168.1.1"}) {
        int status = -1;
        // A valid loopback address comes first, so the bad one after it must stop the whole start
        // and not merely be skipped. "listening on" in the output would mean that the start went
        // ahead.
        const std::string out =
            RunController(std::string("--port 0 --bind 127.0.0.1 --bind ") + address, status);
        EXPECT_EQ(WEXITSTATUS(status), WEXITSTATUS(usage)) << address << ": " << out;
        EXPECT_NE(out.find("not a loopback address"), std::string::npos) << address << ": " << out;
        EXPECT_EQ(out.find("listening on"), std::string::npos) << address;
    }
}

// Beyond loopback the rule holds only in the machine's own network namespace: there a --bind
// elsewhere is refused unless asked for by name, while a namespace of its own (the plant-network
// lane's hosts) has no interface of the machine to expose. 10.213.0.1 exists in neither, so an
// accepted --bind shows as the kernel's refusal to listen there, and nothing ever listens.
TEST(ControllerOptions, BindsBeyondLoopbackOnlyOutsideTheMachinesNamespaceOrWhenAllowed) {
    struct CRow {
        const char* name;
        std::string prefix;
        std::string arguments;
        const char* expected;
    };
    const std::string bind = "--port 0 --bind 127.0.0.1 --bind 10.213.0.1";
    // A simulator that listens after all is stopped by the bound. lo goes up first: with lo down,
    // a fresh namespace lets any address be bound.
    const std::string bound = "timeout 10 ";
    const std::string privateNamespace =
        bound + "unshare -n sh -c 'ip link set lo up && exec \"$0\" \"$@\"' ";
    const CRow rows[] = {
        {"machine's namespace", bound, bind, "not a loopback address"},
        {"machine's namespace, allowed", bound, "--allow-non-loopback " + bind,
         "cannot listen on 10.213.0.1:"},
        {"namespace of its own", privateNamespace, bind, "cannot listen on 10.213.0.1:"},
    };
    const bool canUnshare = std::system("unshare -n true >/dev/null 2>&1") == 0;
    std::string skipped;
    for (const CRow& row : rows) {
        if (row.prefix == privateNamespace && !canUnshare) {
            skipped += std::string(row.name) + " (unshare -n is not allowed here) ";
            continue;
        }
        int status = -1;
        const std::string out = RunController(row.arguments, status, row.prefix);
        EXPECT_NE(WEXITSTATUS(status), 0) << row.name;
        EXPECT_NE(out.find(row.expected), std::string::npos) << row.name << ": " << out;
        EXPECT_EQ(out.find("listening on"), std::string::npos) << row.name << ": " << out;
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "not run: " << skipped;
    }
}

}  // namespace
}  // namespace sorvik::test
