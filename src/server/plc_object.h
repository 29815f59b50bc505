// The PLC COM object: CIPlc behind IPLC, IPLCHosts, IDispatch and ISupportErrorInfo, created plain
// or inside an outer object (aggregation). Its inner IUnknown owns the count and never delegates;
// the interfaces delegate to the controlling unknown, the outer object's or the inner one.
#pragma once

#include <sorvik/sorvik.h>

#include <atomic>

#include "automation/dual_interface.h"
#include "messaging/module_lock.h"
#include "plc/plc.h"

namespace sorvik::server {

class CPLCObject final : public core::CDualInterface<IPLC, IID_IPLC>,
                         public IPLCHosts,
                         public ISupportErrorInfo {
  public:
    // The instance maker of the object map: a new object for outer (null: plain), asked for
    // riid through its inner IUnknown; the object is gone again when that fails.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT STDMETHODCALLTYPE Browse(VARIANT* names, VARIANT* states, LONG* result) override;
    HRESULT STDMETHODCALLTYPE Connect(BSTR path, IFeature** connection, VARIANT* featureNames,
                                      VARIANT* featureAttributes, LONG* result) override;

    HRESULT STDMETHODCALLTYPE GetHosts(VARIANT* names, VARIANT* addresses, LONG* result) override;

  private:
    class CInnerUnknown final : public IUnknown {
      public:
        explicit CInnerUnknown(CPLCObject& object) : m_object(object) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

      private:
        CPLCObject& m_object;
    };

    explicit CPLCObject(IUnknown* outer);
    ~CPLCObject() = default;

    // First member: given back last.
    core::CModuleLockHolder m_moduleLock;
    std::atomic<ULONG> m_count{0};
    CInnerUnknown m_inner;
    IUnknown* m_controlling;
    core::CIPlc m_plc;
};

}  // namespace sorvik::server
