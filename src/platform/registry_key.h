// An open registry key that is closed on every way out.
#pragma once

#include "platform/registry.h"

class CRegistryKey {
  public:
    CRegistryKey() = default;
    ~CRegistryKey() {
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    HKEY* Put() { return &m_key; }
    HKEY Get() const { return m_key; }

  private:
    HKEY m_key = nullptr;
};
