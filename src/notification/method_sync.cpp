#include "notification/method_sync.h"

CMethodSync::CMethodSync(const void* object, OleStringView method) : m_mutex(object, method) {
    m_mutex.Lock();
}

CMethodSync::~CMethodSync() {
    m_mutex.Unlock();
}
