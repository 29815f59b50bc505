// The in-process stand-in for a named mutex: every holder of the same name shares one recursive
// mutex. A name's entry lives only while some holder has it open, so the table stays as small as
// the set of locks in use.
#pragma once

#include <platform/automation.h>

#include <cstddef>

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
    struct Entry;

  private:
    OleString m_name;
    Entry* m_entry;
};
