// One class's registry script: the keys under HKEY_CLASSES_ROOT that make it known by ProgID
// and by class identifier. The class's own key under CLSID is removed whole and written again
// on every registration; CLSID itself is never removed.
#pragma once

#include "platform/oleaut.h"
#include "platform/registry.h"

namespace sorvik::server {

struct CClassRegistration {
    const CLSID* clsid;
    const OLECHAR* description;
    const OLECHAR* progID;
    const OLECHAR* versionIndependentProgID;
    const OLECHAR* threadingModel;
};

// A registry call's status as the HRESULT that registration returns.
HRESULT RegistryResult(LSTATUS status);

class CRegistryScript {
  public:
    constexpr explicit CRegistryScript(const CClassRegistration& registration)
        : m_class(registration) {}

    // S_OK, or the first failing step as an HRESULT; steps done stay done.
    HRESULT Register(LPCOLESTR modulePath) const;
    HRESULT Unregister() const;
    REFCLSID Clsid() const { return *m_class.clsid; }

  private:
    const CClassRegistration& m_class;
};

}  // namespace sorvik::server
