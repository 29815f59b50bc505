// The built module as a host sees it: loaded with dlopen for one test and closed after it, with
// its four exports at hand, plus owners for the COM values the tests pass and get back, settings
// that point at a simulator, and a sink that only counts.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sorvik/host.h>
#include <sorvik/sorvik.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "support/com_values.h"
#include "support/counting_sink.h"
#include "support/temp_store.h"
#include "support/wait.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define SORVIK_LEAK_CHECK 1
#endif

namespace sorvik::test {

inline std::string FullPath(const char* path) {
    char full[PATH_MAX];
    return realpath(path, full) != nullptr ? std::string(full) : std::string(path);
}

// True when the leak checker finds nothing unreachable now (always, without one).
inline bool NothingLeaked() {
#ifdef SORVIK_LEAK_CHECK
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
}

// Whether the built module is mapped in this process (by anyone).
inline bool ModuleIsLoaded() {
    void* handle = dlopen(FullPath(SORVIK_MODULE_PATH).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// Frees unused modules until the built one is gone; a released connection's poller holds it
// until its last poll ends. False when it stays longer than bound.
inline bool UnloadModule(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    return WaitUntil(
        [] {
            CoFreeUnusedLibraries();
            return !ModuleIsLoaded();
        },
        bound, std::chrono::milliseconds(20));
}

class CModuleLibrary {
  public:
    CModuleLibrary() : m_handle(dlopen(SORVIK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle == nullptr) {
            m_error = dlerror();
            return;
        }
        m_getClassObject = Export<GetClassObjectFn>("DllGetClassObject");
        m_canUnloadNow = Export<ServerFn>("DllCanUnloadNow");
        m_register = Export<ServerFn>("DllRegisterServer");
        m_unregister = Export<ServerFn>("DllUnregisterServer");
    }
    // Closed as a COM host frees a module: only once it says it can go, since a released
    // connection's poller may not even have started yet. One that never says so stays mapped.
    ~CModuleLibrary() {
        if (m_handle == nullptr)
            return;
        if (!m_canUnloadNow || WaitUntil([this] { return m_canUnloadNow() == S_OK; }))
            dlclose(m_handle);
    }
    CModuleLibrary(const CModuleLibrary&) = delete;
    CModuleLibrary& operator=(const CModuleLibrary&) = delete;

    bool Loaded() const { return m_getClassObject && m_canUnloadNow && m_register && m_unregister; }
    const std::string& Error() const { return m_error; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const {
        return m_getClassObject(clsid, riid, ppv);
    }
    HRESULT CanUnloadNow() const { return m_canUnloadNow(); }
    HRESULT Register() const { return m_register(); }
    HRESULT Unregister() const { return m_unregister(); }

  private:
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    using ServerFn = HRESULT (*)();

    template <class F>
    F Export(const char* name) {
        auto function = reinterpret_cast<F>(dlsym(m_handle, name));
        if (function == nullptr)
            m_error += std::string("no export ") + name + "; ";
        return function;
    }

    void* m_handle;
    std::string m_error;
    GetClassObjectFn m_getClassObject = nullptr;
    ServerFn m_canUnloadNow = nullptr;
    ServerFn m_register = nullptr;
    ServerFn m_unregister = nullptr;
};

// An outer object for aggregation: counts its own references and hands out the inner IPLC.
class COuterObject : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    std::atomic<ULONG> references{1};
    IUnknown* inner = nullptr;
};

// A sink that only counts: tests with it look at registration, not at deliveries.
class CSink : public CCountingSink {
  public:
    HRESULT STDMETHODCALLTYPE OnFeatureChanged(BSTR, VARIANT, LONG, VARIANT, VARIANT) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnConnectionError(LONG) override { return S_OK; }
};

// The strings of an array of strings or of variants that hold strings; the element type
// found goes into element (VT_EMPTY when value holds no array).
inline Texts TextsOf(const VARIANT& value, VARTYPE* element = nullptr) {
    Texts texts;
    if (element != nullptr)
        *element = VT_EMPTY;
    if ((value.vt & VT_ARRAY) == 0 || value.parray == nullptr)
        return texts;
    VARTYPE type = VT_EMPTY;
    SafeArrayGetVartype(value.parray, &type);
    if (element != nullptr)
        *element = type;
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        VARIANT item;
        VariantInit(&item);
        if (type == VT_VARIANT) {
            SafeArrayGetElement(value.parray, &i, &item);
        } else {
            item.vt = VT_BSTR;
            SafeArrayGetElement(value.parray, &i, &item.bstrVal);
        }
        texts.emplace_back(item.vt == VT_BSTR && item.bstrVal != nullptr
                               ? std::u16string(item.bstrVal, SysStringLen(item.bstrVal))
                               : u"<not a string>");
        VariantClear(&item);
    }
    return texts;
}

}  // namespace sorvik::test
