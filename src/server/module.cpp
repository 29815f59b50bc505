// The module's exports and its state from load to unload: loading makes our interfaces known
// to late binding and sets up the object map; unloading lets the cached class factories go and,
// with nothing of the module left alive, frees the process-wide tables.
#include <sorvik/sorvik.h>

#include "messaging/host_edge.h"
#include "messaging/module_lock.h"
#include "platform/module_path.h"
#include "platform/process_cleanup.h"
#include "platform/sync.h"
#include "platform/typeinfo.h"
#include "server/object_map.h"
#include "server/type_descriptions.h"

namespace {

using namespace sorvik::core;
using namespace sorvik::server;

// No object, factory or server lock, and no thread of the module: a released connection is
// destroyed on its own poller thread, which then still runs the module's code on its way out.
bool NothingAlive() {
    return CModuleLock::GetCount() == 0 && !ModuleThreadsAlive();
}

class CSorvikModule {
  public:
    CSorvikModule() {
        RegisterInterfaceDescription(kIPLCDescription);
        RegisterInterfaceDescription(kIFeatureDescription);
    }
    // Also runs when a process ends with objects or a poller thread alive: then the tables
    // stay, and the system takes them back with the process.
    ~CSorvikModule() {
        if (NothingAlive())
            CProcessCleanup::RunAll();
    }
    CSorvikModule(const CSorvikModule&) = delete;
    CSorvikModule& operator=(const CSorvikModule&) = delete;

    CObjectMap& Map() { return m_map; }

  private:
    CObjectMap m_map;
};

CSorvikModule g_module;

HRESULT ModulePath(OleString& path) {
    return GetModulePath(reinterpret_cast<const void*>(&ModulePath), path) ? S_OK : E_FAIL;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return GuardedHResult([&] { return g_module.Map().GetClassObject(clsid, riid, ppv); });
}

STDAPI DllCanUnloadNow() {
    return GuardedHResult([] { return NothingAlive() ? S_OK : S_FALSE; });
}

// Registration allocates its key paths; running short of memory is a failure like any other.
STDAPI DllRegisterServer() {
    return GuardedHResult([] {
        OleString path;
        HRESULT hr = ModulePath(path);
        if (SUCCEEDED(hr))
            hr = g_module.Map().RegisterServer(path.c_str());
        if (SUCCEEDED(hr))
            hr = RegisterModuleTypeLibrary(path.c_str());
        return hr;
    });
}

STDAPI DllUnregisterServer() {
    return GuardedHResult([] {
        OleString path;
        HRESULT hr = ModulePath(path);
        if (SUCCEEDED(hr))
            hr = g_module.Map().UnregisterServer();
        if (SUCCEEDED(hr))
            hr = UnregisterModuleTypeLibrary(path.c_str());
        return hr;
    });
}
