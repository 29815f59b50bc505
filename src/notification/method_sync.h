// The method lock: held for a scope, named after the protected object and a method name.
#pragma once

#include <optional>

#include "platform/sync.h"

namespace sorvik::core {

// The method name that keeps deliveries, unregistrations and teardown of one object apart.
inline constexpr OleStringView kNotifyMethodLock = OLESTR("DELNOTIFY");

class CMethodSync {
  public:
    // Takes the lock "<object address in hex><method>", waiting as long as it takes; at once
    // when this thread already holds it.
    CMethodSync(const void* object, OleStringView method);
    // Takes a lock whose name its owner keeps open: nothing to make, so nothing that can fail
    // (a teardown must not run short of memory on its way).
    explicit CMethodSync(CNamedMutex& open);
    // Nothing derives from the lock; the destructor stays its one virtual operation, as the
    // lock's documented layout has it.
    virtual ~CMethodSync();
    CMethodSync(const CMethodSync&) = delete;
    CMethodSync& operator=(const CMethodSync&) = delete;

    const OleString& GetName() const { return m_mutex.GetName(); }

  private:
    std::optional<CNamedMutex> m_opened;
    CNamedMutex& m_mutex;
};

}  // namespace sorvik::core
