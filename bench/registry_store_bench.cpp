// The settings store at 100,000 values, in one key or one per key: reading and parsing it, and
// `sorvik settings show` and `sorvik settings set` on it, the real program each time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/temp_store.h"

extern char** environ;

namespace {

using sorvik::test::CTempStore;

constexpr int kValues = 100000;

// kValues numbers spread over keys of perKey values each, then the settings key.
std::string BulkStore(int perKey) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    char line[64];
    for (int v = 0; v < kValues; ++v) {
        if (v % perKey == 0) {
            std::snprintf(line, sizeof line, "[HKEY_CURRENT_USER\\SOFTWARE\\Bulk\\K%06d]\n",
                          v / perKey);
            text += line;
        }
        std::snprintf(line, sizeof line, "\"V%06d\"=dword:%08x\n", v, v);
        text += line;
    }
    return text + "\n[HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults]\n" +
           "\"Protocol\"=\"http\"\n\"Port_New\"=dword:00007f00\n";
}

void ParseStore(benchmark::State& state) {
    const CTempStore store(BulkStore(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        if (SorvikRegistryCheck(nullptr, 0, nullptr) != ERROR_SUCCESS)
            state.SkipWithError("the store did not parse");
    }
}
BENCHMARK(ParseStore)->ArgName("valuesPerKey")->Arg(kValues)->Arg(1)->Unit(benchmark::kMillisecond);

// The CLI with its output thrown away; false unless it exits with 0.
bool RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), SORVIK_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void SettingsShow(benchmark::State& state) {
    const CTempStore store(BulkStore(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        if (!RunCli({"settings", "show"}))
            state.SkipWithError("settings show failed");
    }
}
BENCHMARK(SettingsShow)
    ->ArgName("valuesPerKey")
    ->Arg(kValues)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void SettingsSet(benchmark::State& state) {
    const CTempStore store(BulkStore(static_cast<int>(state.range(0))));
    int port = 1;
    for (auto _ : state) {
        if (!RunCli({"settings", "set", "Port_New", std::to_string(port++)}))
            state.SkipWithError("settings set failed");
    }
}
BENCHMARK(SettingsSet)
    ->ArgName("valuesPerKey")
    ->Arg(kValues)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
