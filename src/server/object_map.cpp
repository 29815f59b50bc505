#include "server/object_map.h"

#include <sorvik/sorvik.h>

#include "platform/registry_batch.h"
#include "server/plc_object.h"

namespace sorvik::server {
namespace {

constexpr CClassRegistration kPLC{&CLSID_PLC, OLESTR("IPLC Class"), OLESTR("Sorvik.IPLC.1"),
                                  OLESTR("Sorvik.IPLC"), OLESTR("Free")};
constexpr CClassRegistration kPLCConnection{&CLSID_PLCConnection, OLESTR("PLCConnection Class"),
                                            OLESTR("Sorvik.PLCConnection.1"),
                                            OLESTR("Sorvik.PLCConnection"), OLESTR("Apartment")};

}  // namespace

// PLCConnection is registered but has no factory: its objects come only from Connect.
CObjectMap::CObjectMap()
    : m_entries{{CRegistryScript(kPLC), &CPLCObject::CreateInstance},
                {CRegistryScript(kPLCConnection), nullptr}} {}

CObjectMap::~CObjectMap() {
    for (CObjectMapEntry& entry : m_entries) {
        if (entry.factory != nullptr)
            entry.factory->Release();
    }
}

HRESULT CObjectMap::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    for (CObjectMapEntry& entry : m_entries) {
        if (entry.maker == nullptr || entry.script.Clsid() != clsid)
            continue;
        IUnknown* factory = nullptr;
        if (const HRESULT hr = CachedFactory(entry, &factory); FAILED(hr))
            return hr;
        return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Under the lock, so that each class has one factory.
HRESULT CObjectMap::CachedFactory(CObjectMapEntry& entry, IUnknown** factory) {
    const std::lock_guard<std::mutex> guard(m_factoryLock);
    if (entry.factory == nullptr) {
        void* made = nullptr;
        if (const HRESULT hr = CClassFactory::Make(entry.maker, IID_IUnknown, &made); FAILED(hr))
            return hr;
        entry.factory = static_cast<IUnknown*>(made);
    }
    *factory = entry.factory;
    return S_OK;
}

// On POSIX the store gets every entry's keys in one write, or none of them.
template <class Step>
HRESULT CObjectMap::EachScript(Step step) const {
    CRegistryBatch batch;
    HRESULT hr = RegistryResult(batch.Begin());
    for (const CObjectMapEntry& entry : m_entries) {
        if (SUCCEEDED(hr))
            hr = step(entry.script);
    }
    return SUCCEEDED(hr) ? RegistryResult(batch.Commit()) : hr;
}

HRESULT CObjectMap::RegisterServer(LPCOLESTR modulePath) const {
    return EachScript([&](const CRegistryScript& script) { return script.Register(modulePath); });
}

HRESULT CObjectMap::UnregisterServer() const {
    return EachScript([](const CRegistryScript& script) { return script.Unregister(); });
}

}  // namespace sorvik::server
