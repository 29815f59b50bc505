#include "registration.h"

#include <sorvik/com.h>
#include <iostream>

#include "component.h"
#include "failure.h"
#include "output.h"
#include "store.h"
#include "system.h"

namespace sorvik::cli {
namespace {

using ServerFn = HRESULT (*)();

// The module knows its path from where it was loaded, so it is loaded by its full path.
int CallExport(const COptions& options, const std::string& module, const char* name,
               const char* verb) {
    const std::string full = FullPath(module);
    if (full.empty())
        return ReportError(kExitNoModule, "no module at " + module);
    const CStoreState store = CheckStore();
    if (store.status != ERROR_SUCCESS)
        return ReportBadStore(store);
    std::string error;
    std::unique_ptr<CLibrary> library = CLibrary::Load(full, error);
    if (library == nullptr)
        return ReportError(kExitNoModule, "cannot load the module: " + error);
    auto call = reinterpret_cast<ServerFn>(library->Symbol(name));
    const HRESULT hr = call != nullptr ? call() : E_FAIL;
    library.reset();
    if (call == nullptr)
        return ReportError(kExitNoModule, full + " is no Sorvik module (no " + name + ")");
    if (FAILED(hr)) {
        return ReportError(kExitBadStore, std::string(name) + " failed with HRESULT " +
                                              HresultText(hr) + " \u2014 can " + store.path +
                                              " be written?");
    }
    if (options.json)
        PrintJson({{"module", full}, {"store", store.path}});
    else
        std::cout << verb << " " << full << " in " << store.path << "\n";
    return 0;
}

}  // namespace

int RunRegister(const COptions& options, const std::string& module) {
    const std::string path = !module.empty()           ? module
                             : !options.module.empty() ? options.module
                                                       : DefaultModulePath();
    return CallExport(options, path, "DllRegisterServer", "registered");
}

int RunUnregister(const COptions& options) {
    std::string path = options.module;
    if (path.empty())
        path = RegisteredModulePath();
    if (path.empty())
        path = DefaultModulePath();
    return CallExport(options, path, "DllUnregisterServer", "unregistered");
}

}  // namespace sorvik::cli
