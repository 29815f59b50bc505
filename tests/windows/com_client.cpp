// A C++ COM client of the registered sorvik.dll, as an application would write it: the PLC object
// by ProgID, then Browse, Connect, GetFeature, SetFeature, a feature registration with a sink and
// a connection check that is told when the simulator stops. Arguments: the file to create when
// the simulator should be stopped, and the sorvik.dll that must serve this host (the one of its
// own bitness). Ends with "N passed, N failed".
#include <windows.h>

#include <sorvik/owners.h>
#include <sorvik/sorvik.h>

#include <cstdio>
#include <string>
#include <vector>

#include "checks.h"
#include "client_sink.h"
#include "module_use.h"
#include "ole_values.h"
#include "short_pauses.h"

namespace {

using sorvik::ComPtr;
using sorvik::UniqueBstr;
using sorvik::UniqueVariant;
using namespace std::chrono_literals;

constexpr const wchar_t* kFeature = L"AutoStart";

// The value of the feature's "Value" attribute as the controller reports it, or none.
std::optional<std::wstring> ReadValue(IFeature* connection) {
    // Names go in and values come out as arrays in VARIANTs, which the Unique wrappers hold for
    // the length of the call.
    UniqueVariant names;
    UniqueVariant values;
    SetStrings(*names.Get(), {L"Value"});
    // Preset to a failure, so a call that returns without writing its result does not pass for a
    // success.
    LONG result = -1;
    const UniqueBstr name(SysAllocString(kFeature));
    const HRESULT hr = connection->GetFeature(name.Get(), names.Get(), values.Get(), &result);
    if (FAILED(hr) || result != 0)
        return std::nullopt;
    return AttributeValue(names.Value(), values.Value(), L"Value");
}

bool WriteValue(IFeature* connection, const wchar_t* value) {
    UniqueVariant names;
    UniqueVariant values;
    SetStrings(*names.Get(), {L"Value"});
    SetStrings(*values.Get(), {value});
    LONG result = -1;
    const UniqueBstr name(SysAllocString(kFeature));
    const HRESULT hr = connection->SetFeature(name.Get(), names.Value(), values.Value(), &result);
    // Both must hold: the HRESULT tells about the call itself, the result about the operation.
    return SUCCEEDED(hr) && result == 0;
}

// The first controller path that Browse lists for the local host, or none.
std::optional<std::wstring> BrowseLocalHost(IPLC* plc) {
    UniqueVariant names;
    UniqueVariant states;
    LONG result = -1;
    if (FAILED(plc->Browse(names.Get(), states.Get(), &result)) || result != 0)
        return std::nullopt;
    const std::vector<std::wstring> paths = Strings(names.Value());
    for (const std::wstring& path : paths)
        std::printf("       browse: %ls\n", path.c_str());
    // Paths and states are parallel arrays, so differing lengths count as a failed browse.
    if (paths.empty() || Strings(states.Value()).size() != paths.size())
        return std::nullopt;
    return paths.front();
}

// Only a discovery fills the host table: after a Browse of this host both lists are empty.
bool HostTableIsEmpty(IPLC* plc) {
    ComPtr<IPLCHosts> hosts;
    if (FAILED(plc->QueryInterface(IID_IPLCHosts, hosts.PutVoid())))
        return false;
    UniqueVariant names;
    UniqueVariant addresses;
    LONG result = -1;
    return SUCCEEDED(hosts->GetHosts(names.Get(), addresses.Get(), &result)) && result == 0 &&
           Strings(names.Value()).empty() && Strings(addresses.Value()).empty();
}

std::wstring Wide(const char* text) {
    // With length -1 the returned size includes the terminator: "ab" gives 3, and the resize below
    // leaves 2. A failed conversion gives 0, which must not be decremented.
    std::wstring wide(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(wide.empty() ? 0 : wide.size() - 1);
    return wide;
}

// The loaded sorvik.dll's file, or empty when none is loaded.
std::wstring LoadedModulePath() {
    // Finds the module only if it is loaded already, so this has to run after the object was
    // created.
    HMODULE module = GetModuleHandleW(L"sorvik.dll");
    wchar_t path[MAX_PATH] = {};
    if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0)
        return {};
    return path;
}

// One text of a file's version resource (its first language), or empty.
std::wstring VersionText(const std::wstring& file, const wchar_t* name) {
    DWORD ignored = 0;
    // A file without a version resource gives size 0 and so an empty vector.
    std::vector<char> data(GetFileVersionInfoSizeW(file.c_str(), &ignored));
    if (data.empty() || !GetFileVersionInfoW(file.c_str(), 0, data.size(), data.data()))
        return {};
    const WORD* language = nullptr;
    UINT size = 0;
    // The translation entry is a pair of WORDs, language and code page, so at least two must be
    // there before both are read.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(const_cast<WORD**>(&language)), &size) ||
        size < 2 * sizeof(WORD))
        return {};
    wchar_t query[64];
    // The pair names the string table as eight hex digits: 0x0409 and 0x04B0 give "040904b0".
    std::swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%ls", language[0], language[1], name);
    wchar_t* text = nullptr;
    if (!VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&text), &size) || size == 0)
        return {};
    // The text points into data, so it is copied into the returned string before data is freed.
    return text;
}

void CheckModule(CChecks& checks, const char* expected) {
    const std::wstring path = LoadedModulePath();
    std::printf("       served by %ls (%ls)\n", path.c_str(),
                VersionText(path, L"FileDescription").c_str());
    // Compared without regard to case, as Windows file names are. The loaded path is a full one,
    // so the expected path must be full too.
    checks.Check(lstrcmpiW(path.c_str(), Wide(expected).c_str()) == 0,
                 "served by the sorvik.dll of this host's bitness");
    checks.Check(VersionText(path, L"ProductName") == L"Sorvik" &&
                     VersionText(path, L"ProductVersion") == L"" SORVIK_VERSION_TEXT,
                 "its version resource names the product and its version");
}

void AskToStopSimulator(const char* stopFile) {
    // Only the file's existence matters as the signal, so nothing is written to it.
    HANDLE file = CreateFileA(stopFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

// Expects the feature to be On, as Run leaves it, so that the registration value and the later Off
// can be told apart.
void WatchAndLose(CChecks& checks, IFeature* connection, const char* stopFile) {
    // The sink's destructor is private, so it cannot live on the stack; this function gives up its
    // reference with Release at the end.
    CClientSink* sink = new CClientSink;
    UniqueVariant cookie;
    LONG id = 0;
    LONG check = 0;
    LONG result = -1;
    const UniqueBstr name(SysAllocString(kFeature));
    // The HRESULT is not looked at here; the preset result shows a failure instead.
    connection->RegisterFeature(sink, name.Get(), cookie.Value(), &id, &result);
    if (checks.CheckCode(result, "RegisterFeature AutoStart")) {
        // Changes come out in the order they arrived, so the registration value has to be taken
        // before the Off is waited for.
        checks.Check(sink->NextChange(30s) == std::optional<std::wstring>(L"On"),
                     "the sink gets the value at registration");
        checks.Check(WriteValue(connection, L"Off"), "SetFeature Value=Off while registered");
        checks.Check(sink->NextChange(60s) == std::optional<std::wstring>(L"Off"),
                     "the sink is told of the change");
    }
    // Set back, or the 0 left by the first registration could hide a failure of the second.
    result = -1;
    connection->RegisterConnectionCheck(sink, &check, &result);
    if (checks.CheckCode(result, "RegisterConnectionCheck")) {
        // Asked for only once the check is registered, so the loss cannot come before there is a
        // sink to tell.
        AskToStopSimulator(stopFile);
        const std::optional<LONG> lost = sink->LostConnection(120s);
        if (lost)
            std::printf("       lost with %s (%ld)\n", EfpErrorName(*lost),
                        static_cast<long>(*lost));
        checks.Check(lost == std::optional<LONG>(EfpCode(EFP_CONNECTION_FAILURE)),
                     "the connection check is told when the simulator stops");
    }
    sink->Release();
}

int Run(const char* stopFile, const char* dll) {
    CChecks checks;
    CLSID clsid{};
    checks.Check(SUCCEEDED(CLSIDFromProgID(L"Sorvik.IPLC", &clsid)) && clsid == CLSID_PLC,
                 "ProgID Sorvik.IPLC names CLSID_PLC");
    ComPtr<IPLC> plc;
    if (!checks.Check(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC,
                                                 plc.PutVoid())),
                      "CoCreateInstance IPLC"))
        return checks.Finish();
    CheckModule(checks, dll);
    checks.Check(UseShortTimings(GetModuleHandleW(L"sorvik.dll")),
                 "the module takes the tests' short pauses");
    const std::optional<std::wstring> path = BrowseLocalHost(plc.Get());
    if (!checks.Check(path.has_value(), "Browse lists the simulated controllers"))
        return checks.Finish();
    checks.Check(HostTableIsEmpty(plc.Get()), "IPLCHosts gives the empty table of that Browse");
    ComPtr<IFeature> connection;
    {
        UniqueVariant features;
        UniqueVariant attributes;
        LONG result = -1;
        const UniqueBstr text(SysAllocString(path->c_str()));
        plc->Connect(text.Get(), connection.Put(), features.Get(), attributes.Get(), &result);
        if (!checks.Check(result == 0 && connection && !Strings(features.Value()).empty(),
                          "Connect hands back a connection and its feature names"))
            return checks.Finish();
    }
    checks.Check(ReadValue(connection.Get()) == std::optional<std::wstring>(L"Off"),
                 "GetFeature AutoStart reads Value=Off");
    checks.Check(WriteValue(connection.Get(), L"On"), "SetFeature AutoStart Value=On");
    checks.Check(ReadValue(connection.Get()) == std::optional<std::wstring>(L"On"),
                 "GetFeature reads the written value back");
    checks.Check(CanUnloadNow() == S_FALSE, "DllCanUnloadNow is S_FALSE while objects live");
    WatchAndLose(checks, connection.Get(), stopFile);
    connection.Reset();
    plc.Reset();
    checks.Check(UnloadsWithin(30s), "DllCanUnloadNow is S_OK once everything is released");
    return checks.Finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: com_client STOP-FILE SORVIK-DLL\n");
        return 2;
    }
    // One apartment for all: Sorvik's objects and the sink are called directly, as in-process
    // objects are.
    if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(hr)) {
        std::printf("CoInitializeEx failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 2;
    }
    const int status = Run(argv[1], argv[2]);
    CoFreeUnusedLibraries();
    CoUninitialize();
    return status;
}
