// The cached class factory of one creatable class. The object map keeps one reference from the
// first request until the module ends; while clients hold more, the factory holds one module
// lock (taken when its count rises to 2, given back when it falls to 1).
#pragma once

#include <atomic>

#include "platform/com_base.h"

namespace sorvik::server {

// Makes an object for outer (null: plain) and asks it for riid.
typedef HRESULT (*InstanceMaker)(IUnknown* outer, REFIID riid, void** ppv);

class CClassFactory final : public IClassFactory {
  public:
    // A new factory asked for riid; E_OUTOFMEMORY when it cannot be made.
    static HRESULT Make(InstanceMaker maker, REFIID riid, void** ppv);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    // TRUE takes one module lock, FALSE gives one back.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  private:
    explicit CClassFactory(InstanceMaker maker) : m_maker(maker) {}
    ~CClassFactory() = default;

    std::atomic<ULONG> m_count{0};
    InstanceMaker m_maker;
};

}  // namespace sorvik::server
