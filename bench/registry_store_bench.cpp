// The settings store at 100,000 values: what `sorvik settings show` does (check the file, then
// open the settings key and read each setting, every open reading the file anew), and one write,
// with the values in one key or one per key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/registry.h"
#include "support/temp_store.h"

namespace {

using sorvik::test::TempStore;

constexpr int kValues = 100000;
constexpr const OLECHAR* kDefaults = u"SOFTWARE\\Orvane\\Merivox\\General\\Defaults";
constexpr const OLECHAR* kSettings[] = {u"Protocol",       u"PageDir",        u"Port_New",
                                        u"MC_IP_ADDR",     u"MC_REQ_PORT",    u"MC_RES_PORT",
                                        u"ReadFileBuffer", u"ConnectionCount", u"ReconnectAttempt"};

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

bool ReadSetting(const OLECHAR* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDefaults, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    BYTE data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

void ShowSettings(benchmark::State& state) {
    const TempStore store(BulkStore(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        bool ok = SorvikRegistryCheck(nullptr, 0, nullptr) == ERROR_SUCCESS;
        for (const OLECHAR* name : kSettings)
            ok = ReadSetting(name) && ok;
        if (!ok)
            state.SkipWithError("the store could not be read");
    }
}
BENCHMARK(ShowSettings)->ArgName("valuesPerKey")->Arg(kValues)->Arg(1)->Unit(benchmark::kMillisecond);

// As `sorvik settings set Port_New` does it: create (open) the key, set the value.
void SetSetting(benchmark::State& state) {
    const TempStore store(BulkStore(static_cast<int>(state.range(0))));
    DWORD port = 0;
    for (auto _ : state) {
        ++port;
        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kDefaults, 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                         nullptr);
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExW(key, u"Port_New", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&port), sizeof port);
            RegCloseKey(key);
        }
        if (status != ERROR_SUCCESS)
            state.SkipWithError("the store could not be written");
    }
}
BENCHMARK(SetSetting)->ArgName("valuesPerKey")->Arg(kValues)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
