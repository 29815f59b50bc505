// Named mutexes are in-process on every platform: the lock names never need to cross a process.
#include "platform/sync.h"

#include "platform/hex_address.h"
#include "platform/process_cleanup.h"

#include <map>
#include <mutex>

struct CNamedMutex::CEntry {
    std::recursive_mutex mutex;
    size_t openCount = 0;
};

namespace {

struct CNameTable {
    std::mutex guard;
    // Map nodes never move, so an open holder's entry pointer stays valid while others come and go.
    std::map<OleString, CNamedMutex::CEntry> entries;
};

// Freed only with the module: a lock may still be closed after the end of main.
CNameTable& Table() {
    static CNameTable* const table = CProcessCleanup::Own(new CNameTable);
    return *table;
}

}  // namespace

CNamedMutex::CNamedMutex(const void* object, OleStringView suffix) : m_name(HexAddress(object)) {
    m_name.append(suffix);
    CNameTable& table = Table();
    std::lock_guard<std::mutex> hold(table.guard);
    m_entry = &table.entries.try_emplace(m_name).first->second;
    ++m_entry->openCount;
}

CNamedMutex::~CNamedMutex() {
    CNameTable& table = Table();
    std::lock_guard<std::mutex> hold(table.guard);
    if (--m_entry->openCount == 0) {
        table.entries.erase(m_name);
    }
}

void CNamedMutex::Lock() {
    m_entry->mutex.lock();
}

void CNamedMutex::Unlock() {
    m_entry->mutex.unlock();
}

size_t CNamedMutex::OpenNameCount() {
    CNameTable& table = Table();
    std::lock_guard<std::mutex> hold(table.guard);
    return table.entries.size();
}
