// The part of a test's sink that is the same in every suite: it counts its references (it lives
// on the test's stack and is never deleted) and answers nothing late-bound, since Sorvik calls
// sinks through their vtable. What it does with deliveries is the deriving test's.
#pragma once

#include <sorvik/sorvik.h>

#include <atomic>

namespace sorvik::test {

class CountingSink : public IFeatureSink {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IFeatureSink)
            return E_NOINTERFACE;
        *ppv = static_cast<IFeatureSink*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    std::atomic<LONG> references{0};
};

}  // namespace sorvik::test
