// The host side of the runtime: class objects from registered modules, loaded with dlopen and
// kept until their DllCanUnloadNow lets them go.
#include <sorvik/host.h>

#include <dlfcn.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "host_store.h"
#include "platform/posix/utf8.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

struct CLoadedModule {
    std::string path;
    void* handle;
    GetClassObjectFn getClassObject;
    CanUnloadNowFn canUnloadNow;  // null: the module stays
};

// Loading, asking and unloading happen under one lock, so that a module is never closed
// between being found and being asked.
struct CModules {
    std::mutex lock;
    std::vector<CLoadedModule> list;
};

CModules& TheModules() {
    static CModules modules;
    return modules;
}

// The registered module of clsid, loaded now unless it already is.
HRESULT FindModule(REFCLSID clsid, std::vector<CLoadedModule>& list, CLoadedModule*& module) {
    OLECHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    std::u16string path16;
    if (!sorvik::host::ReadClassesText(u"CLSID\\" + std::u16string(text) + u"\\InprocServer32",
                                       path16) ||
        path16.empty())
        return REGDB_E_CLASSNOTREG;
    const std::string path = sorvik::utf8::FromUtf16(path16);
    for (CLoadedModule& loaded : list) {
        if (loaded.path == path) {
            module = &loaded;
            return S_OK;
        }
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return CO_E_DLLNOTFOUND;
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    list.push_back(CLoadedModule{path, handle, getClassObject, canUnloadNow});
    module = &list.back();
    return S_OK;
}

}  // namespace

// There is no per-thread state to set up, so any concurrency model is accepted and the other
// functions work without this call.
HRESULT CoInitializeEx(void*, DWORD) {
    return S_OK;
}

void CoUninitialize() {}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_INVALIDARG;
    *ppv = nullptr;
    if ((context & CLSCTX_INPROC_SERVER) == 0 || serverInfo != nullptr)
        return REGDB_E_CLASSNOTREG;
    try {
        CModules& modules = TheModules();
        const std::lock_guard<std::mutex> guard(modules.lock);
        CLoadedModule* module = nullptr;
        if (const HRESULT hr = FindModule(clsid, modules.list, module); FAILED(hr))
            return hr;
        return module->getClassObject(clsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    void* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &factory);
    if (FAILED(hr))
        return hr;
    auto* classFactory = static_cast<IClassFactory*>(factory);
    hr = classFactory->CreateInstance(outer, riid, ppv);
    // The factory is needed for this one call only and is released whether or not the creation
    // succeeded.
    classFactory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    CModules& modules = TheModules();
    const std::lock_guard<std::mutex> guard(modules.lock);
    std::erase_if(modules.list, [](const CLoadedModule& module) {
        if (module.canUnloadNow == nullptr || module.canUnloadNow() != S_OK)
            return false;
        dlclose(module.handle);
        return true;
    });
}
