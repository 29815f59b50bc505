// Self-registration into a settings store of the test's own: the keys of both classes, the
// same content when registered twice, the CLSID key kept when unregistered, and a registration
// that is in the store whole or not at all, wherever its process is killed.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "module_library.h"
#include "platform/registry.h"
#include "support/temp_store.h"

namespace {

using sorvik::test::CModuleLibrary;
using sorvik::test::CTempStore;

// The store as sections and their value lines; the order of sections in the file is not
// content, as keys of the registry have no order.
using Sections = std::map<std::string, std::vector<std::string>>;

Sections SectionsOf(const std::string& text) {
    Sections sections;
    std::istringstream lines(text);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            current = line;
            sections[current];
        } else if (!line.empty() && !current.empty()) {
            sections[current].push_back(line);
        }
    }
    return sections;
}

bool KeyExists(const char16_t* subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string ModuleFullPath() {
    char full[PATH_MAX];
    return realpath(SORVIK_MODULE_PATH, full) != nullptr ? std::string(full) : std::string();
}

constexpr const char* kPlcKey = "HKEY_CLASSES_ROOT\\CLSID\\{254D8A21-0E28-4FFE-8476-71C8BC076A67}";
constexpr const char* kConnectionKey =
    "HKEY_CLASSES_ROOT\\CLSID\\{82F392B8-7568-41CD-9843-FA9E1DB867BD}";
constexpr const char* kOtherKey =
    "HKEY_CLASSES_ROOT\\CLSID\\{12345678-1234-1234-1234-123456789ABC}";
constexpr const char* kSettingsKey = "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General";

std::string Section(const std::string& key) {
    return "[" + key + "]";
}

// Someone else's class, our own class with a key an older registration left, and settings.
std::string CrowdedStore() {
    return "Windows Registry Editor Version 5.00\n\n" + Section(kOtherKey) +
           "\n@=\"Other Class\"\n\n" + Section(std::string(kPlcKey) + "\\LocalServer32") +
           "\n@=\"/old/server\"\n\n" + Section(kSettingsKey) + "\n\"Port_New\"=dword:00007f00\n";
}

class Registration : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(module.Loaded()) << module.Error(); }

    CTempStore store;
    CModuleLibrary module;
};

TEST_F(Registration, WritesTheKeysOfBothClasses) {
    ASSERT_EQ(module.Register(), S_OK);
    const Sections sections = SectionsOf(store.Read());
    const std::string path = "@=\"" + ModuleFullPath() + "\"";
    const std::string plc = kPlcKey;
    const std::string connection = kConnectionKey;
    const struct {
        std::string key;
        std::vector<std::string> lines;
    } rows[] = {
        {"HKEY_CLASSES_ROOT\\Sorvik.IPLC.1", {"@=\"IPLC Class\""}},
        {"HKEY_CLASSES_ROOT\\Sorvik.IPLC.1\\CLSID",
         {"@=\"{254D8A21-0E28-4FFE-8476-71C8BC076A67}\""}},
        {"HKEY_CLASSES_ROOT\\Sorvik.IPLC", {"@=\"IPLC Class\""}},
        {"HKEY_CLASSES_ROOT\\Sorvik.IPLC\\CLSID", {"@=\"{254D8A21-0E28-4FFE-8476-71C8BC076A67}\""}},
        {"HKEY_CLASSES_ROOT\\Sorvik.IPLC\\CurVer", {"@=\"Sorvik.IPLC.1\""}},
        {plc, {"@=\"IPLC Class\""}},
        {plc + "\\ProgID", {"@=\"Sorvik.IPLC.1\""}},
        {plc + "\\VersionIndependentProgID", {"@=\"Sorvik.IPLC\""}},
        {plc + "\\Programmable", {}},
        {plc + "\\InprocServer32", {path, "\"ThreadingModel\"=\"Free\""}},
        {plc + "\\TypeLib", {"@=\"{23077C68-4239-4499-8DD8-F22BAEA2DC90}\""}},
        {"HKEY_CLASSES_ROOT\\Sorvik.PLCConnection.1", {"@=\"PLCConnection Class\""}},
        {"HKEY_CLASSES_ROOT\\Sorvik.PLCConnection.1\\CLSID",
         {"@=\"{82F392B8-7568-41CD-9843-FA9E1DB867BD}\""}},
        {"HKEY_CLASSES_ROOT\\Sorvik.PLCConnection", {"@=\"PLCConnection Class\""}},
        {"HKEY_CLASSES_ROOT\\Sorvik.PLCConnection\\CLSID",
         {"@=\"{82F392B8-7568-41CD-9843-FA9E1DB867BD}\""}},
        {"HKEY_CLASSES_ROOT\\Sorvik.PLCConnection\\CurVer", {"@=\"Sorvik.PLCConnection.1\""}},
        {connection, {"@=\"PLCConnection Class\""}},
        {connection + "\\ProgID", {"@=\"Sorvik.PLCConnection.1\""}},
        {connection + "\\VersionIndependentProgID", {"@=\"Sorvik.PLCConnection\""}},
        {connection + "\\Programmable", {}},
        {connection + "\\InprocServer32", {path, "\"ThreadingModel\"=\"Apartment\""}},
        {connection + "\\TypeLib", {"@=\"{23077C68-4239-4499-8DD8-F22BAEA2DC90}\""}},
        {"HKEY_CLASSES_ROOT\\CLSID", {}},
    };
    for (const auto& row : rows) {
        const auto found = sections.find(Section(row.key));
        ASSERT_NE(found, sections.end()) << row.key;
        EXPECT_EQ(found->second, row.lines) << row.key;
    }
    EXPECT_EQ(sections.size(), std::size(rows)) << store.Read();
}

TEST_F(Registration, TwiceGivesTheSameContentAndReplacesTheClassKeyWhole) {
    store.Write(CrowdedStore());
    ASSERT_EQ(module.Register(), S_OK);
    const Sections once = SectionsOf(store.Read());
    EXPECT_EQ(once.count(Section(std::string(kPlcKey) + "\\LocalServer32")), 0u)
        << "the class's own key is written anew";
    EXPECT_EQ(once.count(Section(kOtherKey)), 1u);
    EXPECT_EQ(once.count(Section(kSettingsKey)), 1u);
    ASSERT_EQ(module.Register(), S_OK);
    EXPECT_EQ(SectionsOf(store.Read()), once);
}

TEST_F(Registration, UnregisteringRemovesOurKeysAndKeepsClsid) {
    for (const bool crowded : {false, true}) {
        SCOPED_TRACE(crowded ? "beside other keys" : "alone in the store");
        store.Write(crowded ? CrowdedStore() : "");
        ASSERT_EQ(module.Register(), S_OK);
        ASSERT_EQ(module.Unregister(), S_OK);
        const Sections after = SectionsOf(store.Read());
        for (const auto& [section, lines] : after) {
            EXPECT_EQ(section.find("Sorvik."), std::string::npos) << section;
            EXPECT_EQ(section.find("254D8A21"), std::string::npos) << section;
            EXPECT_EQ(section.find("82F392B8"), std::string::npos) << section;
        }
        EXPECT_TRUE(KeyExists(u"CLSID")) << store.Read();
        EXPECT_EQ(after.count(Section(kOtherKey)), crowded ? 1u : 0u);
        EXPECT_EQ(after.count(Section(kSettingsKey)), crowded ? 1u : 0u);
        EXPECT_EQ(module.Unregister(), S_OK) << "nothing left to remove is no failure";
    }
}

TEST_F(Registration, AStoreThatDoesNotParseFailsAndIsKept) {
    const std::string broken = "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\X\n";
    store.Write(broken);
    EXPECT_TRUE(FAILED(module.Register()));
    EXPECT_TRUE(FAILED(module.Unregister()));
    EXPECT_EQ(store.Read(), broken);
}

// How a child traced from its start ended: it finished, was killed at the stop asked for, or
// could not be traced.
enum class ETraced { kFinished, kKilled, kNoTracing };

// Runs body in a child that stops at the entry and at the exit of each of its system calls, and
// kills it at the stop numbered killAt (from 1): before or after that call, every point where a
// write can be cut short.
template <class F>
ETraced RunKilledAtStop(int killAt, F body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(99);
        ::raise(SIGSTOP);
        _exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSTOPPED(status))
        return ETraced::kNoTracing;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int stops = 0;
    int pass = 0;  // a signal the child got on its own goes on to it
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(intptr_t{pass}));
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return ETraced::kFinished;
        const bool atCall = WSTOPSIG(status) == (SIGTRAP | 0x80);
        pass = atCall ? 0 : WSTOPSIG(status);
        if (atCall && ++stops == killAt) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return ETraced::kKilled;
        }
    }
}

// Killed at every point, a registration (and an unregistration) leaves the store as it was or as
// the whole step makes it, never a part; each run starts from what the killed one left behind
// (a lock file, a temporary), and the last one runs to its end.
TEST_F(Registration, KilledAtAnyPointItLeavesTheOldStoreOrTheNew) {
    struct CStep {
        const char* row;
        HRESULT (CModuleLibrary::*call)() const;
    };
    const CStep steps[] = {{"register", &CModuleLibrary::Register},
                           {"unregister", &CModuleLibrary::Unregister}};
    store.Write(CrowdedStore());
    for (const CStep& step : steps) {
        const std::string before = store.Read();
        ASSERT_EQ((module.*step.call)(), S_OK) << step.row;
        const std::string after = store.Read();
        ASSERT_NE(before, after) << step.row;
        int killAt = 1;
        for (;; ++killAt) {
            store.Write(before);
            const ETraced traced =
                RunKilledAtStop(killAt, [&] { return (module.*step.call)() == S_OK ? 0 : 1; });
            if (traced == ETraced::kNoTracing)
                GTEST_SKIP() << "this process may not trace its children";
            const std::string left = store.Read();
            EXPECT_TRUE(left == before || left == after)
                << step.row << " killed at stop " << killAt << " left:\n"
                << left;
            if (traced == ETraced::kFinished) {
                EXPECT_EQ(left, after) << step.row << " ran to its end";
                break;
            }
        }
        EXPECT_GT(killAt, 2) << step.row;
        store.Write(after);
    }
}

}  // namespace
