/*
 * Registers or unregisters the module by calling the entry point that the module itself exports.
 * Both commands first settle on a store with ChooseStore, then on a module path, and hand both to
 * CallExport, which loads the module, makes the call and reports the outcome. Each step returns 0
 * or an exit status already reported on stderr, so a caller only has to pass it on.
 */
#include "registration.h"

#include <sorvik/com.h>
#include <iostream>

#include "component.h"
#include "failure.h"
#include "module_file.h"
#include "output.h"
#include "store.h"
#include "system.h"

namespace sorvik::cli {
namespace {

using ServerFn = HRESULT (*)();
using detail::CModuleFile;

// The store that the command writes: the user's, or the machine-wide one, which takes root.
int ChooseStore(bool system, const char* verb, CStoreState& store) {
    if (!system) {
        store = CheckStore();
        return store.status != ERROR_SUCCESS ? ReportBadStore(store) : 0;
    }
    // This switches the store as well as checking it, so it runs for --system alone, and before
    // CallExport calls into the module.
    store = UseMachineStore();
    if (store.status != ERROR_SUCCESS) {
        return ReportError(kExitBadStore, "the machine-wide store " + store.path +
                                              " cannot be used: " + WhyUnusable(store) +
                                              " \u2014 fix or remove the file as root");
    }
    // Comes after the status check, so a store that is damaged is reported as such and not as a
    // lack of rights.
    if (!MayWrite(store.path)) {
        return ReportError(kExitBadStore,
                           std::string("only root may write the machine-wide store ") + store.path +
                               " \u2014 run `sudo sorvik " + verb +
                               " --system`, or leave out --system to " + verb +
                               " for yourself alone");
    }
    return 0;
}

// The module knows its path from where it was loaded, so it is loaded by its full path.
int CallExport(const COptions& options, const CStoreState& store, const std::string& module,
               const char* name, const char* verb) {
    // An empty result means that the path does not resolve, for example because no such file
    // exists.
    const std::string full = FullPath(module);
    if (full.empty())
        return ReportError(kExitNoModule, "no module at " + module);
    std::string error;
    std::unique_ptr<CModuleFile> library = CModuleFile::Load(full, error);
    if (library == nullptr)
        return ReportError(kExitNoModule, "cannot load the module: " + error);
    auto call = reinterpret_cast<ServerFn>(library->Symbol(name));
    // E_FAIL only fills the gap when the symbol is missing; that case is reported on its own
    // below, before `hr` is looked at.
    const HRESULT hr = call != nullptr ? call() : E_FAIL;
    // The library is released once the call is over, on success and failure alike. From here on
    // `call` may only be compared with null, not called.
    library.reset();
    if (call == nullptr)
        return ReportError(kExitNoModule, full + " is no Sorvik module (no " + name + ")");
    // FAILED is true for negative values only, so a success code other than S_OK, such as S_FALSE,
    // counts as done.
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

int RunRegister(const COptions& options, const std::string& module, bool system) {
    CStoreState store;
    if (const int status = ChooseStore(system, "register", store))
        return status;
    // The path given to the command wins over --module, and the default is used when both are
    // empty.
    const std::string path = !module.empty()           ? module
                             : !options.module.empty() ? options.module
                                                       : DefaultModulePath();
    return CallExport(options, store, path, "DllRegisterServer", "registered");
}

int RunUnregister(const COptions& options, bool system) {
    CStoreState store;
    if (const int status = ChooseStore(system, "unregister", store))
        return status;
    // Without --module the registered path comes before the default, since the module may have
    // been registered from another place. The default still serves when no registration is found.
    std::string path = options.module;
    if (path.empty())
        path = RegisteredModulePath();
    if (path.empty())
        path = DefaultModulePath();
    const int status = CallExport(options, store, path, "DllUnregisterServer", "unregistered");
    // The user's store can only hide the machine's registration, never remove it.
    const CRegistration left = status == 0 ? RegisteredModule() : CRegistration();
    // `left` stays empty after a failure, so nothing is added to the error already reported.
    if (!left.module.empty() && left.store != store.path) {
        std::cerr << "sorvik: " << left.module << " stays registered for every user in "
                  << left.store << " \u2014 `sudo sorvik unregister --system` removes it\n";
    }
    // A registration left in another store does not change the status: the chosen store was dealt
    // with, and the note above is only information.
    return status;
}

}  // namespace sorvik::cli
