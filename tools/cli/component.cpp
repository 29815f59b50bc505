#include "component.h"

#include <dlfcn.h>
#include <unistd.h>

#include <sorvik/host.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "failure.h"
#include "stop_signals.h"
#include "store.h"

namespace sorvik::cli {
namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

constexpr const OLECHAR* kProgId = OLESTR("Sorvik.IPLC");
// Longer than the simulator's hold of a long poll (10 s) and a usual controller's; the poll ends
// sooner when the controller answers it on the unregistration, as the simulator does.
constexpr auto kPollerEndBound = std::chrono::seconds(30);
constexpr auto kQuitMargin = std::chrono::milliseconds(500);

std::string ExecutableDir() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string exe(path, static_cast<size_t>(length));
    return exe.substr(0, exe.rfind('/'));
}

bool IsFile(const std::string& path) {
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

int NotRegistered() {
    const StoreState state = CheckStore();
    if (state.status != ERROR_SUCCESS)
        return ReportBadStore(state);
    return ReportError(kExitNoModule, "the module is not registered in " + state.path +
                                          " (no ProgID \"Sorvik.IPLC\") \u2014 run `sorvik "
                                          "register`, or pass --module PATH");
}

}  // namespace

// The module is unloaded once it lets go, which frees all it allocated. Leaving it loaded is
// safe too: a process may end while a poller thread is still finishing.
Component::~Component() {
    m_plc.Reset();
    if (m_library != nullptr && WaitUntilUnused()) {
        dlclose(m_library);
        CoFreeUnusedLibraries();
    }
    if (m_initialized)
        CoUninitialize();
}

// A released connection still lives on its poller thread until the poll under way ends. The
// wait ends in time for the command's deadline, the module then staying loaded.
bool Component::WaitUntilUnused() const {
    auto canUnload = reinterpret_cast<CanUnloadNowFn>(dlsym(m_library, "DllCanUnloadNow"));
    if (canUnload == nullptr)
        return false;
    const auto deadline = std::min(StopClock::now() + kPollerEndBound, QuitBy() - kQuitMargin);
    while (canUnload() != S_OK) {
        if (StopClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int Component::Open(const std::string& modulePath) {
    return modulePath.empty() ? OpenRegistered() : OpenFile(modulePath);
}

int Component::OpenRegistered() {
    m_initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kProgId, &clsid)))
        return NotRegistered();
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC, m_plc.PutVoid());
    if (FAILED(hr)) {
        return ReportError(kExitNoModule, "cannot create Sorvik.IPLC from the registered module " +
                                              RegisteredModulePath(clsid) + " (HRESULT " +
                                              HresultText(hr) +
                                              ") \u2014 run `sorvik register` again, or pass "
                                              "--module PATH");
    }
    // Already loaded by CoCreateInstance: this only finds it.
    m_library = dlopen(RegisteredModulePath(clsid).c_str(), RTLD_NOW | RTLD_NOLOAD);
    return 0;
}

int Component::OpenFile(const std::string& path) {
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr)
        return ReportError(kExitNoModule, "cannot load the module: " + std::string(dlerror()));
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(m_library, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        return ReportError(kExitNoModule, path + " is no Sorvik module (no DllGetClassObject)");
    }
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_PLC, IID_IClassFactory, factory.PutVoid());
    if (SUCCEEDED(hr))
        hr = factory->CreateInstance(nullptr, IID_IPLC, m_plc.PutVoid());
    if (FAILED(hr)) {
        return ReportError(kExitNoModule, "cannot create a PLC object from " + path + " (HRESULT " +
                                              HresultText(hr) + ")");
    }
    return 0;
}

std::string DefaultModulePath() {
    const std::string installed = ExecutableDir() + "/" + SORVIK_MODULE_FROM_BIN;
    if (IsFile(installed))
        return installed;
#ifdef SORVIK_BUILD_MODULE
    if (IsFile(SORVIK_BUILD_MODULE))
        return SORVIK_BUILD_MODULE;
#endif
    return installed;
}

std::string RegisteredModulePath() {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kProgId, &clsid)))
        return {};
    return RegisteredModulePath(clsid);
}

std::string RegisteredModulePath(REFCLSID clsid) {
    OLECHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    StoreValue path;
    const std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
    if (ReadStoreValue(HKEY_CLASSES_ROOT, key, u"", path) != ERROR_SUCCESS)
        return {};
    return path.Text();
}

}  // namespace sorvik::cli
