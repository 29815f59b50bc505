#include "plc_core.h"

#include <sorvik/host.h>

#include <cstdio>

#include "error.h"

namespace sorvik::detail {
namespace {

using GetClassObjectFn = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDMETHODCALLTYPE*)();

constexpr const OLECHAR* kProgId = OLESTR("Sorvik.IPLC");

std::string WithHresult(const std::string& text, HRESULT hr) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hr));
    return text + " (HRESULT " + number + ")";
}

template <class F>
F Export(const CModuleFile& file, const char* name) {
    return reinterpret_cast<F>(file.Symbol(name));
}

}  // namespace

std::shared_ptr<PlcCore> PlcCore::Registered() {
    // COM wants the thread in an apartment; left there, as the host may use COM itself.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
    Check(HresultCode(hr), "the module is not registered (no ProgID \"Sorvik.IPLC\")");
    std::shared_ptr<PlcCore> core(new PlcCore());
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC, core->m_plc.PutVoid());
    Check(HresultCode(hr), WithHresult("cannot create Sorvik.IPLC from the registered module", hr));
    return core;
}

std::shared_ptr<PlcCore> PlcCore::FromFile(const std::string& path) {
    std::shared_ptr<PlcCore> core(new PlcCore());
    std::string error;
    core->m_file = CModuleFile::Load(path, error);
    Check(core->m_file ? std::error_code() : HresultCode(CO_E_DLLNOTFOUND),
          "cannot load the module: " + error);
    auto getClassObject = Export<GetClassObjectFn>(*core->m_file, "DllGetClassObject");
    Check(getClassObject != nullptr ? std::error_code() : HresultCode(CO_E_ERRORINDLL),
          path + " is no Sorvik module (no DllGetClassObject)");
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_PLC, IID_IClassFactory, factory.PutVoid());
    if (SUCCEEDED(hr))
        hr = factory->CreateInstance(nullptr, IID_IPLC, core->m_plc.PutVoid());
    Check(HresultCode(hr), WithHresult("cannot create a PLC object from " + path, hr));
    return core;
}

// A module is unloaded only once it says it is unused: a released connection's poller may still
// be finishing its last poll. Left loaded, it goes with the process.
PlcCore::~PlcCore() {
    m_plc.Reset();
    if (!m_file) {
        CoFreeUnusedLibraries();
        return;
    }
    auto canUnload = Export<CanUnloadNowFn>(*m_file, "DllCanUnloadNow");
    if (canUnload == nullptr || canUnload() != S_OK)
        m_file->Keep();
}

}  // namespace sorvik::detail
