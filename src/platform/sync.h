// Mutexes, events, sleeps and interlocked values. Named mutexes and events are shared by everyone
// in the process who opens the same name (events on Windows are the kernel's, across processes
// too).
#pragma once

#include <sorvik/com.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/oleaut.h"

// A 32-bit value that threads read and write without a lock (an interlocked LONG).
using AtomicLong = std::atomic<LONG>;

// An auto-reset event: Set wakes one waiter, or the next one to wait when nobody waits yet.
class CNamedEvent {
  public:
    // Opens the process's event of this name, created non-signalled if it does not exist yet.
    explicit CNamedEvent(std::string_view name);
    ~CNamedEvent();
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    void Set();
    // True when signalled within the time (and the signal is then taken), false on time-out.
    bool Wait(DWORD milliseconds);

    struct CState;

  private:
    std::string m_name;
    std::shared_ptr<CState> m_state;
};

// The in-process stand-in for a named mutex: every holder of the same name shares one recursive
// mutex. A name's entry lives only while some holder has it open, so the table stays as small as
// the set of locks in use.
class CNamedMutex {
  public:
    // Opens the mutex named "<object address in hex><suffix>", creating it when nobody has it
    // open; it is not taken.
    CNamedMutex(const void* object, OleStringView suffix);
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Waits as long as it takes; at once for the thread that already holds it.
    void Lock();
    void Unlock();

    const OleString& GetName() const { return m_name; }

    // How many names are open in this process right now.
    static size_t OpenNameCount();

    // One per open name; opaque outside the table.
    struct CEntry;

  private:
    OleString m_name;
    CEntry* m_entry;
};

void SleepMilliseconds(DWORD milliseconds);

// Marks the calling thread as one of the module's own until it ends: the module is not freed
// (nor, on POSIX, unmapped) while such a thread still runs its code.
void HoldModuleForThisThread();
// Whether a thread marked so has not ended yet.
bool ModuleThreadsAlive();

// Raises the calling thread one step above normal priority where the system lets it; a refusal
// leaves the priority as it was and is no error.
void RaiseThreadPriority();
