/*
 * Holds a named mutex from construction to destruction.
 */
#include "notification/method_sync.h"

namespace sorvik::core {

// m_opened is declared before m_mutex, so it exists when emplace fills it.
CMethodSync::CMethodSync(const void* object, OleStringView method)
    : m_mutex(m_opened.emplace(object, method)) {
    m_mutex.Lock();
}

CMethodSync::CMethodSync(CNamedMutex& open) : m_mutex(open) {
    m_mutex.Lock();
}

CMethodSync::~CMethodSync() {
    m_mutex.Unlock();
}

}  // namespace sorvik::core
