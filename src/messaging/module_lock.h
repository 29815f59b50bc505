// The module's lock count: every live object and every server lock holds one, and the module
// may be unloaded only at zero. Objects raise and lower it; the COM shell reads it.
#pragma once

#include "platform/oleaut.h"

namespace sorvik::core {

class CModuleLock {
  public:
    // Each returns the count after its change.
    static LONG Lock();
    static LONG Unlock();
    static LONG GetCount();
};

// One module lock for the life of its owner. As an object's first member it is given back after
// every other member is gone, so the module stays while any of the object's code still runs.
class CModuleLockHolder {
  public:
    CModuleLockHolder() { CModuleLock::Lock(); }
    ~CModuleLockHolder() { CModuleLock::Unlock(); }
    CModuleLockHolder(const CModuleLockHolder&) = delete;
    CModuleLockHolder& operator=(const CModuleLockHolder&) = delete;
};

}  // namespace sorvik::core
