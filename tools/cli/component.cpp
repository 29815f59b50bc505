/*
 * Creates the PLC object, either from the module that the settings store registers or from a file
 * given with `--module`, and gives it back in a set order. Open remembers which file was loaded,
 * and the destructor uses that path to wait until the module reports that nothing of it is in use.
 * The lookups at the end read the registered path and its store, for the messages here and for
 * other commands.
 */
#include "component.h"

#include <sorvik/host.h>
#include <algorithm>
#include <chrono>
#include <thread>

#include "failure.h"
#include "module_file.h"
#include "stop_signals.h"
#include "store.h"
#include "system.h"

namespace sorvik::cli {
namespace {

using CanUnloadNowFn = HRESULT (*)();
using detail::CModuleFile;

constexpr const OLECHAR* kProgId = OLESTR("Sorvik.IPLC");
// Longer than the simulator's hold of a long poll (10 s) and a usual controller's; the poll ends
// sooner when the controller answers it on the unregistration, as the simulator does.
constexpr auto kPollerEndBound = std::chrono::seconds(30);
// Left free between the end of the wait and the command's own deadline, so the rest of the exit
// fits in.
constexpr auto kQuitMargin = std::chrono::milliseconds(500);

// A store that cannot be used also hides a registration, so its state is checked first; otherwise
// the user would be told to register when the file is the trouble.
int NotRegistered() {
    const CStoreState state = CheckStore();
    if (state.status != ERROR_SUCCESS)
        return ReportBadStore(state);
    return ReportError(kExitNoModule, "the module is not registered " + ClassStoresText(state) +
                                          " (no ProgID \"Sorvik.IPLC\") \u2014 run `sorvik "
                                          "register`, or pass --module PATH");
}

// CO_E_CLASSSTRING means that the ProgID leads to no class. With other codes a registration was
// found but its module failed, so the message names the module and the HRESULT.
int CannotCreate(const Error& e) {
    if (e.code() == std::error_code(CO_E_CLASSSTRING, HresultCategory()))
        return NotRegistered();
    return ReportError(kExitNoModule, "cannot create Sorvik.IPLC from the registered module " +
                                          RegisteredModulePath() + " (HRESULT " +
                                          HresultText(e.code().value()) +
                                          ") \u2014 run `sorvik register` again, or pass "
                                          "--module PATH");
}

// A released connection still lives on its poller thread until the poll under way ends. The
// wait ends in time for the command's deadline, the module then staying loaded.
void WaitUntilUnused(const std::string& module) {
    const std::unique_ptr<CModuleFile> library = CModuleFile::Loaded(module);
    if (library == nullptr)
        return;
    auto canUnload = reinterpret_cast<CanUnloadNowFn>(library->Symbol("DllCanUnloadNow"));
    // The earlier of two bounds: with 5 s left until QuitBy the wait ends after 4.5 s, with 60 s
    // left after 30 s.
    const auto deadline = std::min(StopClock::now() + kPollerEndBound, QuitBy() - kQuitMargin);
    // DllCanUnloadNow answers S_OK once no object or lock of the module remains. A module without
    // that symbol is not waited for.
    while (canUnload != nullptr && canUnload() != S_OK && StopClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CoFreeUnusedLibraries();
}

}  // namespace

CComponent::~CComponent() {
    const bool opened = m_plc.has_value();
    // Our own reference must go before the wait, or the module would count it as in use until the
    // deadline. opened is read first because reset clears what it tests; after a failed Open there
    // is nothing to wait for.
    m_plc.reset();
    if (opened)
        WaitUntilUnused(m_module);
}

int CComponent::Open(const COptions& options) {
    if (!options.module.empty()) {
        try {
            m_plc = sorvik::Plc::FromModule(options.module);
        } catch (const Error& e) {
            return ReportError(kExitNoModule, e.Operation());
        }
        m_module = options.module;
        return 0;
    }
    try {
        m_plc = sorvik::Plc::Registered();
    } catch (const Error& e) {
        return CannotCreate(e);
    }
    m_module = RegisteredModulePath();
    return 0;
}

std::string DefaultModulePath() {
    const std::string installed = BesideProgram(SORVIK_MODULE_FROM_BIN);
    if (IsReadable(installed))
        return installed;
#ifdef SORVIK_BUILD_MODULE
    if (IsReadable(SORVIK_BUILD_MODULE))
        return SORVIK_BUILD_MODULE;
#endif
    // Reached when no candidate is readable, so a returned path does not prove that the file
    // exists.
    return installed;
}

CRegistration RegisteredModule() {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kProgId, &clsid)))
        return {};
    return RegisteredModule(clsid);
}

CRegistration RegisteredModule(REFCLSID clsid) {
    // The text of a GUID has 38 characters with its braces, 39 with the terminating null, so 40
    // are enough.
    OLECHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    CStoreValue path;
    const CStoreKey key(HKEY_CLASSES_ROOT, u"CLSID\\" + OleText(text) + u"\\InprocServer32");
    // A value of a type that cannot hold a module path counts as not registered, just like a
    // missing one.
    if (key.Read(u"", path) != ERROR_SUCCESS || !IsModulePathType(path.type))
        return {};
    return {path.Text(), key.Origin()};
}

std::string RegisteredModulePath() {
    return RegisteredModule().module;
}

std::string RegisteredModulePath(REFCLSID clsid) {
    return RegisteredModule(clsid).module;
}

}  // namespace sorvik::cli
