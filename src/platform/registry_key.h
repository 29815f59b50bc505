// An open registry key that is closed on every way out; Put() closes the one it holds first.
#pragma once

#include <utility>

#include "platform/registry.h"

class CRegistryKey {
  public:
    CRegistryKey() = default;
    ~CRegistryKey() { Reset(); }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    HKEY* Put() {
        Reset();
        return &m_key;
    }
    HKEY Get() const { return m_key; }

  private:
    void Reset() {
        if (HKEY key = std::exchange(m_key, nullptr))
            RegCloseKey(key);
    }

    HKEY m_key = nullptr;
};
