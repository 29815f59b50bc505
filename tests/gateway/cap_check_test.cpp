// The warning of a gateway whose share watches more controllers behind one server than the
// component connects to at once, at start and with --check, with the cap of the settings store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cap_check.h"
#include "child_process.h"
#include "support/temp_store.h"

namespace sorvik::gateway {
namespace {

// count controllers at the target: "host NAME" for a name on a host, else a path.
struct CGroup {
    std::string target;
    int count;
    bool watched = true;
};

// The number n runs on across groups, so the controllers get different names even when two groups
// share a target.
std::string ConfigText(const std::vector<CGroup>& groups) {
    std::ostringstream out;
    out << "gateway = \"gw\"\n[broker]\nuri = \"tcp://127.0.0.1:1\"\n";
    int n = 0;
    for (const CGroup& g : groups) {
        for (int i = 0; i < g.count; ++i) {
            out << "[[controller]]\nname = \"c" << n++ << "\"\n";
            const auto space = g.target.find(' ');
            if (space == std::string::npos)
                out << "path = '" << g.target << "'\n";
            else
                out << "host = \"" << g.target.substr(0, space) << "\"\ncontroller = \""
                    << g.target.substr(space + 1) << "\"\n";
            out << (g.watched ? "watch = [\"LED\"]\n" : "poll = { LED = 5 }\n");
        }
    }
    return out.str();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// A server may have two connections for each unit of ConnectionCount: 15 allows 30, and 0x14,
// which is 20, allows 40. The suggested count is the smallest that fits, so 31 watches ask for 16
// and 41 for 21. Watches are counted per host and port: 16 paths on LOCALHOST and 15 bare names
// add up to 31, while 20 and 20 on two addresses stay apart.
TEST(GatewayCapCheck, WarnsOfEveryServerWithMoreWatchesThanTheCap) {
    const struct {
        const char* row;
        std::vector<std::string> settings;
        std::vector<CGroup> groups;
        std::vector<std::string> says;  // empty: no warning
    } rows[] = {
        {"31 on one host, default cap",
         {},
         {{"127.0.0.1 PLC_1", 31}},
         {"127.0.0.1:32512: 31 watched controllers", "at most 30 connections", "ConnectionCount 15",
          "`sorvik settings set ConnectionCount 16`"}},
        {"30 fit", {}, {{"127.0.0.1 PLC_1", 30}}, {}},
        {"a raised cap",
         {"\"ConnectionCount\"=dword:00000014"},
         {{"127.0.0.1 PLC_1", 41}},
         {"41 watched controllers", "at most 40 connections", "ConnectionCount 21`"}},
        {"within a raised cap",
         {"\"ConnectionCount\"=dword:00000014"},
         {{"127.0.0.1 PLC_1", 40}},
         {}},
        {"a zero cap is the default",
         {"\"ConnectionCount\"=dword:00000000"},
         {{"127.0.0.1 PLC_1", 31}},
         {"at most 30 connections"}},
        {"spread over two addresses", {}, {{"127.0.0.2 PLC_1", 20}, {"127.0.0.3 PLC_1", 20}}, {}},
        {"paths and bare names of the local host add up",
         {},
         {{"LOCALHOST\\PLC_1\\Tavix", 16}, {"PLC_1", 15}},
         {"localhost:32512: 31 watched"}},
        {"the request port names the server",
         {"\"Port_New\"=dword:00009c40"},
         {{"http://Plant-A:99 PLC_1", 31}},
         {"plant-a:40000: 31 watched"}},
        {"polled-only controllers hold no long poll", {}, {{"127.0.0.1 PLC_1", 31, false}}, {}},
    };
    for (const auto& row : rows) {
        std::string reg =
            "Windows Registry Editor Version 5.00\n\n[" + std::string(test::kDefaultsKey) + "]\n";
        for (const std::string& line : row.settings)
            reg += line + "\n";
        // Must exist before CapWarnings runs and outlive the call, as the cap and the port come
        // from this store.
        const test::CTempStore store(reg);
        const std::string warnings = Joined(CapWarnings(ParseConfig(ConfigText(row.groups), "t")));
        if (row.says.empty()) {
            EXPECT_EQ(warnings, "") << row.row;
        }
        for (const std::string& part : row.says)
            EXPECT_NE(warnings.find(part), std::string::npos) << row.row << ": " << warnings;
        // Joined ends each warning with a newline, so this counts warnings: one server over its
        // cap gives one line, however many controllers it has.
        EXPECT_LE(std::count(warnings.begin(), warnings.end(), '\n'), 1) << row.row;
    }
}

TEST(GatewayCapCheck, CheckSaysSo) {
    std::string pattern = ::testing::TempDir() + "sorvik-cap-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable string.
    const std::string dir = mkdtemp(pattern.data());
    const test::CTempStore store;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program reads it.
    std::ofstream(dir + "/gw.toml") << ConfigText({{"127.0.0.1 PLC_1", 31}});
    const std::string log = dir + "/check.log";
    // The warning doesn't make the check fail. RunToEnd gives -1 if the program overruns its
    // bound, so 0 also shows that it ended by itself.
    EXPECT_EQ(test::RunToEnd({SORVIK_GATEWAY_PATH, "--config", dir + "/gw.toml", "--check"}, log),
              0);
    std::ifstream in(log);
    const std::string out((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(out.find("warning: 127.0.0.1:32512: 31 watched controllers"), std::string::npos)
        << out;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sorvik::gateway
