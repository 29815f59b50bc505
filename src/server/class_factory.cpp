#include "server/class_factory.h"

#include <new>

#include "messaging/host_edge.h"
#include "messaging/module_lock.h"

namespace sorvik::server {

HRESULT CClassFactory::Make(InstanceMaker maker, REFIID riid, void** ppv) {
    CClassFactory* factory = new (std::nothrow) CClassFactory(maker);
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    // A failed query took no reference, so the count is still 0 and the factory is deleted
    // directly; Release would wrap the unsigned count.
    if (FAILED(hr))
        delete factory;
    return hr;
}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
        return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG CClassFactory::AddRef() {
    const ULONG count = ++m_count;
    if (count == 2)
        core::CModuleLock::Lock();
    return count;
}

ULONG CClassFactory::Release() {
    const ULONG count = --m_count;
    if (count == 1)
        core::CModuleLock::Unlock();
    if (count == 0)
        delete this;
    return count;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    // The object's construction may run short of memory deep inside; the caller gets a code.
    return core::GuardedHResult([&] { return m_maker(outer, riid, ppv); });
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    if (lock)
        core::CModuleLock::Lock();
    else
        core::CModuleLock::Unlock();
    return S_OK;
}

}  // namespace sorvik::server
