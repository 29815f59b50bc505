// What every IFeatureSink of our own shares, so that the client library, the Windows client and
// the tests' sinks cannot drift apart: the identity and an IDispatch that offers nothing, since
// Sorvik calls a sink through its vtable only. CSinkBase leaves the reference count to the derived
// class; CHostSink adds the count of a sink that lives on the heap. The events are the derived
// class's.
#pragma once

#include <sorvik/sorvik.h>

#include <atomic>

namespace sorvik::common {

class CSinkBase : public IFeatureSink {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IFeatureSink)
            return E_NOINTERFACE;
        *ppv = static_cast<IFeatureSink*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr)
            return E_POINTER;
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
};

class CHostSink : public CSinkBase {
  public:
    // Atomic: Sorvik holds and releases the sink on its poller thread while the host does on its.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }

    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = --m_count;
        if (count == 0)
            delete this;
        return count;
    }

  protected:
    // One reference, the creator's.
    CHostSink() = default;
    // Only Release() deletes, through this base, so the derived part must go too.
    virtual ~CHostSink() = default;

  private:
    std::atomic<ULONG> m_count{1};
};

}  // namespace sorvik::common
