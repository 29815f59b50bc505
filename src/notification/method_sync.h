// The method lock: held for a scope, named after the protected object and a method name.
#pragma once

#include "notification/method_sync_mutex.h"

// The method name that keeps deliveries, unregistrations and teardown of one object apart.
inline constexpr OleStringView kNotifyMethodLock = OLESTR("DELNOTIFY");

class CMethodSync {
  public:
    // Takes the lock "<object address in hex><method>", waiting as long as it takes; at once
    // when this thread already holds it.
    CMethodSync(const void* object, OleStringView method);
    virtual ~CMethodSync();
    CMethodSync(const CMethodSync&) = delete;
    CMethodSync& operator=(const CMethodSync&) = delete;

    const OleString& GetName() const { return m_mutex.GetName(); }

  private:
    CNamedMutex m_mutex;
};
