// Creates PLC through its registration, as any host does, and checks what it got.
#include <sorvik/host.h>
#include <sorvik/sorvik.h>

#include <cstdio>

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    CLSID clsid{};
    IPLC* plc = nullptr;
    // The lookup has to give the very CLSID the headers declare. A registration that names another
    // class becomes E_UNEXPECTED, and no object is created from it.
    HRESULT hr = CLSIDFromProgID(OLESTR("Sorvik.IPLC"), &clsid);
    if (SUCCEEDED(hr) && clsid != CLSID_PLC)
        hr = E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC,
                              reinterpret_cast<void**>(&plc));
    UINT count = 0;
    if (SUCCEEDED(hr))
        hr = plc->GetTypeInfoCount(&count);
    // The object goes before CoUninitialize, since no interface may be used after it.
    if (plc != nullptr)
        plc->Release();
    CoFreeUnusedLibraries();
    CoUninitialize();
    // count stays 0 when an earlier step failed.
    if (FAILED(hr) || count != 1) {
        std::fprintf(stderr, "host: HRESULT 0x%08X, %u type infos\n", static_cast<unsigned>(hr),
                     count);
        return 1;
    }
    return 0;
}
