// Named events as shared state kept per name for as long as someone holds the name.
#include "platform/sync.h"

#include "platform/process_cleanup.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct CNamedEvent::CState {
    std::mutex lock;
    std::condition_variable signalled;
    bool set = false;
};

namespace {

struct CEventTable {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<CNamedEvent::CState>, std::less<>> byName;
};

CEventTable& Events() {
    static CEventTable* const table = CProcessCleanup::Own(new CEventTable);
    return *table;
}

std::shared_ptr<CNamedEvent::CState> OpenEvent(std::string_view name) {
    CEventTable& table = Events();
    std::lock_guard guard(table.lock);
    auto it = table.byName.find(name);
    if (it != table.byName.end()) {
        if (auto state = it->second.lock())
            return state;
    }
    auto state = std::make_shared<CNamedEvent::CState>();
    table.byName.insert_or_assign(std::string(name), state);
    return state;
}

}  // namespace

CNamedEvent::CNamedEvent(std::string_view name) : m_name(name), m_state(OpenEvent(name)) {}

CNamedEvent::~CNamedEvent() {
    CEventTable& table = Events();
    std::lock_guard guard(table.lock);
    m_state.reset();
    auto it = table.byName.find(m_name);
    if (it != table.byName.end() && it->second.expired())
        table.byName.erase(it);
}

void CNamedEvent::Set() {
    {
        std::lock_guard guard(m_state->lock);
        m_state->set = true;
    }
    m_state->signalled.notify_one();
}

bool CNamedEvent::Wait(DWORD milliseconds) {
    std::unique_lock guard(m_state->lock);
    if (!m_state->signalled.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                     [this] { return m_state->set; })) {
        return false;
    }
    m_state->set = false;
    return true;
}

void SleepMilliseconds(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A host may unload the module as soon as the last object is gone, while the thread that
// destroyed that object still runs the module's code: dlclose leaves a library mapped while one
// of its thread-local destructors is still to run.
void HoldModuleForThisThread() {
    // In the static TLS block: the leak checker misreads a module's dynamic one.
    [[gnu::tls_model("initial-exec")]] thread_local CProcessCleanup::CThreadHold hold;
}

// After its hold, a thread runs only the C library's code.
bool ModuleThreadsAlive() {
    return CProcessCleanup::ThreadsAlive();
}

// Linux keeps a nice value per thread; lowering it needs a privilege most users lack.
void RaiseThreadPriority() {
    const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread, nice - 1);
}
