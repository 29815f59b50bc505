// The module's object map: one entry per class, in order, each with its registry script and,
// for a class that can be created from outside, its instance maker and cached class factory.
#pragma once

#include <mutex>

#include "server/class_factory.h"
#include "server/registry_script.h"

namespace sorvik::server {

struct CObjectMapEntry {
    CRegistryScript script;
    InstanceMaker maker;          // null: no class factory
    IUnknown* factory = nullptr;  // under the map's factory lock
};

class CObjectMap {
  public:
    CObjectMap();
    // Termination: each cached class factory loses the map's reference.
    ~CObjectMap();
    CObjectMap(const CObjectMap&) = delete;
    CObjectMap& operator=(const CObjectMap&) = delete;

    // The class factory of clsid asked for riid, made on the first request;
    // CLASS_E_CLASSNOTAVAILABLE for a class that has none.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    // Every entry's script in order, up to the first failure, as one batch of the registry:
    // after a failure nothing of it is in the settings store (on Windows, steps done stay done).
    HRESULT RegisterServer(LPCOLESTR modulePath) const;
    HRESULT UnregisterServer() const;

  private:
    template <class Step>
    HRESULT EachScript(Step step) const;
    HRESULT CachedFactory(CObjectMapEntry& entry, IUnknown** factory);

    CObjectMapEntry m_entries[2];
    std::mutex m_factoryLock;
};

}  // namespace sorvik::server
