#include "messaging/module_lock.h"

#include <atomic>

namespace sorvik::core {

namespace {

std::atomic<LONG> g_count{0};

}  // namespace

LONG CModuleLock::Lock() {
    return ++g_count;
}

LONG CModuleLock::Unlock() {
    return --g_count;
}

LONG CModuleLock::GetCount() {
    return g_count.load();
}

}  // namespace sorvik::core
