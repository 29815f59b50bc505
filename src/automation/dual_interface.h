// A dual interface's IDispatch half, written once for every object that offers one.
#pragma once

#include "automation/dispatch_support.h"
#include "messaging/host_edge.h"

namespace sorvik::core {

// Itf: the object's own interface, kItf its IID. No data members, so the object's layout is that
// of deriving from Itf directly.
template <class Itf, const IID& kItf>
class CDualInterface : public Itf {
  public:
    // Late binding, answered from the type information of Itf.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        return CDispatchSupport::GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return GuardedHResult([&] { return kDispatch.GetTypeInfo(index, lcid, info); });
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        return GuardedHResult(
            [&] { return kDispatch.GetIDsOfNames(riid, names, count, lcid, ids); });
    }
    // The type information calls through Itf's vtable, so it must get that very pointer. The
    // methods answer for themselves; what is left to throw is the adapter's own memory.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                     UINT* argErr) override {
        return GuardedHResult([&] {
            return kDispatch.Invoke(static_cast<Itf*>(this), id, riid, lcid, flags, params, result,
                                    excepInfo, argErr);
        });
    }

  protected:
    CDualInterface() = default;
    ~CDualInterface() = default;

  private:
    static constexpr CDispatchSupport kDispatch{kItf};
};

}  // namespace sorvik::core
