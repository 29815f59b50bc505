// A C++ COM client of the registered sorvik.dll, as an application would write it: the PLC object
// by ProgID, then Browse, Connect, GetFeature, SetFeature, a feature registration with a sink and
// a connection check that is told when the simulator stops. Arguments: the file to create when
// the simulator should be stopped. Ends with "N passed, N failed".
#include <windows.h>

#include <sorvik/sorvik.h>

#include <cstdio>
#include <string>

#include "checks.h"
#include "cli/com_ptr.h"
#include "client_sink.h"
#include "module_use.h"
#include "ole_values.h"

namespace {

using sorvik::cli::ComPtr;
using namespace std::chrono_literals;

constexpr const wchar_t* kFeature = L"AutoStart";

// The value of the feature's "Value" attribute as the controller reports it, or none.
std::optional<std::wstring> ReadValue(IFeature* connection) {
    CVariant names;
    CVariant values;
    SetStrings(names.v, {L"Value"});
    LONG result = -1;
    BSTR name = SysAllocString(kFeature);
    const HRESULT hr = connection->GetFeature(name, &names.v, &values.v, &result);
    SysFreeString(name);
    if (FAILED(hr) || result != 0)
        return std::nullopt;
    return AttributeValue(names.v, values.v, L"Value");
}

bool WriteValue(IFeature* connection, const wchar_t* value) {
    CVariant names;
    CVariant values;
    SetStrings(names.v, {L"Value"});
    SetStrings(values.v, {value});
    LONG result = -1;
    BSTR name = SysAllocString(kFeature);
    const HRESULT hr = connection->SetFeature(name, names.v, values.v, &result);
    SysFreeString(name);
    return SUCCEEDED(hr) && result == 0;
}

// The first controller path that Browse lists for the local host, or none.
std::optional<std::wstring> BrowseLocalHost(IPLC* plc) {
    CVariant names;
    CVariant states;
    LONG result = -1;
    if (FAILED(plc->Browse(&names.v, &states.v, &result)) || result != 0)
        return std::nullopt;
    const std::vector<std::wstring> paths = Strings(names.v);
    for (const std::wstring& path : paths)
        std::printf("       browse: %ls\n", path.c_str());
    if (paths.empty() || Strings(states.v).size() != paths.size())
        return std::nullopt;
    return paths.front();
}

void AskToStopSimulator(const char* stopFile) {
    HANDLE file = CreateFileA(stopFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

void WatchAndLose(CChecks& checks, IFeature* connection, const char* stopFile) {
    CClientSink* sink = new CClientSink;
    CVariant cookie;
    LONG id = 0;
    LONG check = 0;
    LONG result = -1;
    BSTR name = SysAllocString(kFeature);
    connection->RegisterFeature(sink, name, cookie.v, &id, &result);
    SysFreeString(name);
    if (checks.CheckCode(result, "RegisterFeature AutoStart")) {
        checks.Check(sink->NextChange(30s) == std::optional<std::wstring>(L"On"),
                     "the sink gets the value at registration");
        checks.Check(WriteValue(connection, L"Off"), "SetFeature Value=Off while registered");
        checks.Check(sink->NextChange(60s) == std::optional<std::wstring>(L"Off"),
                     "the sink is told of the change");
    }
    result = -1;
    connection->RegisterConnectionCheck(sink, &check, &result);
    if (checks.CheckCode(result, "RegisterConnectionCheck")) {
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

int Run(const char* stopFile) {
    CChecks checks;
    CLSID clsid{};
    checks.Check(SUCCEEDED(CLSIDFromProgID(L"Sorvik.IPLC", &clsid)) && clsid == CLSID_PLC,
                 "ProgID Sorvik.IPLC names CLSID_PLC");
    ComPtr<IPLC> plc;
    if (!checks.Check(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC,
                                                 plc.PutVoid())),
                      "CoCreateInstance IPLC"))
        return checks.Finish();
    const std::optional<std::wstring> path = BrowseLocalHost(plc.Get());
    if (!checks.Check(path.has_value(), "Browse lists the simulated controllers"))
        return checks.Finish();
    ComPtr<IFeature> connection;
    {
        CVariant features;
        CVariant attributes;
        LONG result = -1;
        BSTR text = SysAllocString(path->c_str());
        plc->Connect(text, connection.Put(), &features.v, &attributes.v, &result);
        SysFreeString(text);
        if (!checks.Check(result == 0 && connection && !Strings(features.v).empty(),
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: com_client STOP-FILE\n");
        return 2;
    }
    // One apartment for all: Sorvik's objects and the sink are called directly, as in-process
    // objects are.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 2;
    const int status = Run(argv[1]);
    CoFreeUnusedLibraries();
    CoUninitialize();
    return status;
}
