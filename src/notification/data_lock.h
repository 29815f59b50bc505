// A connection's data lock ("<own address in hex>PLCDATA"): recursive, held only for the short
// steps on the connection's lists, tables and notifier state, never across a sink call, an
// exchange or a sleep.
#pragma once

#include "platform/sync.h"

namespace sorvik::core {

class CDataLock {
  public:
    // Opens the lock without taking it.
    CDataLock();
    CDataLock(const CDataLock&) = delete;
    CDataLock& operator=(const CDataLock&) = delete;

    void Lock() { m_mutex.Lock(); }
    void Unlock() { m_mutex.Unlock(); }

    const OleString& GetName() const { return m_mutex.GetName(); }

  private:
    CNamedMutex m_mutex;
};

// Holds a data lock for the rest of a scope.
class CDataLockHold {
  public:
    explicit CDataLockHold(CDataLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CDataLockHold() { m_lock.Unlock(); }
    CDataLockHold(const CDataLockHold&) = delete;
    CDataLockHold& operator=(const CDataLockHold&) = delete;

  private:
    CDataLock& m_lock;
};

}  // namespace sorvik::core
