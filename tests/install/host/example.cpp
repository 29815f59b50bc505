// A host in brief: create PLC, connect to the first controller of this host, read LED, and
// watch it for ten seconds. Build: g++ -std=c++20 example.cpp $(pkg-config --cflags --libs sorvik)
#include <sorvik/host.h>
#include <sorvik/sorvik.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// Sorvik's text is UTF-16; this example prints only its ASCII.
static std::string Ascii(BSTR text) {
    std::string out;
    for (UINT i = 0; i < SysStringLen(text); ++i)
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

// Element i of an array of strings held by a VARIANT.
static BSTR At(const VARIANT& array, LONG i) {
    return static_cast<BSTR*>(array.parray->pvData)[i];
}

static LONG Count(const VARIANT& array) {
    return array.vt == VT_EMPTY ? 0 : static_cast<LONG>(array.parray->rgsabound[0].cElements);
}

// Sorvik calls a sink through its vtable, on its poller thread; the VARIANTs stay Sorvik's.
class PrintingSink : public IFeatureSink {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IFeatureSink ? this
                                                                                         : nullptr;
        if (*ppv == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_count; }  // lives on main's stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OnFeatureChanged(BSTR feature, VARIANT, LONG id, VARIANT names,
                                               VARIANT values) override {
        for (LONG i = 0; i < Count(names); ++i)
            std::printf("%s #%d: %s=%s\n", Ascii(feature).c_str(), id, Ascii(At(names, i)).c_str(),
                        Ascii(At(values, i)).c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnConnectionError(LONG code) override {
        std::printf("lost: %s\n", EfpErrorName(code));
        return S_OK;
    }

  private:
    std::atomic<ULONG> m_count{1};
};

int main() {
    PrintingSink sink;  // outlives the connection, which holds it while registered
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid{};
    IPLC* plc = nullptr;
    if (FAILED(CLSIDFromProgID(OLESTR("Sorvik.IPLC"), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPLC,
                                reinterpret_cast<void**>(&plc)))) {
        std::fprintf(stderr, "Sorvik is not registered: run `sorvik register`\n");
        return 69;
    }
    LONG result = 0;
    VARIANT paths, states;  // no host names: the controllers of this host
    VariantInit(&paths);
    VariantInit(&states);
    plc->Browse(&paths, &states, &result);
    IFeature* connection = nullptr;
    VARIANT features, attributes;
    VariantInit(&features);
    VariantInit(&attributes);
    if (result == 0 && states.vt != VT_EMPTY)
        plc->Connect(At(paths, 0), &connection, &features, &attributes, &result);
    if (connection != nullptr && result == 0) {
        BSTR led = SysAllocString(OLESTR("LED"));
        VARIANT names, values;  // empty names: every attribute
        VariantInit(&names);
        VariantInit(&values);
        connection->GetFeature(led, &names, &values, &result);
        for (LONG i = 0; result == 0 && i < Count(names); ++i)
            std::printf("LED %s = %s\n", Ascii(At(names, i)).c_str(), Ascii(At(values, i)).c_str());
        VARIANT cookie;
        VariantInit(&cookie);
        LONG id = 0;
        connection->RegisterFeature(&sink, led, cookie, &id, &result);
        if (result == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            connection->UnregisterFeature(id, &result);
        }
        VariantClear(&names);
        VariantClear(&values);
        SysFreeString(led);
    }
    if (result != 0)
        std::fprintf(stderr, "%s: %s\n", EfpErrorName(result), EfpErrorText(result));
    if (connection != nullptr)
        connection->Release();  // waits for the poller, then disconnects
    VariantClear(&paths);
    VariantClear(&states);
    VariantClear(&features);
    VariantClear(&attributes);
    plc->Release();
    CoFreeUnusedLibraries();
    CoUninitialize();
    return static_cast<int>(result);
}
