// Named events are the kernel's, so every channel of every process shares "ChannelEvent".
#include <windows.h>

#include <mutex>
#include <new>
#include <vector>

#include "platform/process_cleanup.h"
#include "platform/sync.h"

struct CNamedEvent::CState {
    HANDLE handle = nullptr;
    ~CState() {
        if (handle != nullptr)
            CloseHandle(handle);
    }
};

CNamedEvent::CNamedEvent(std::string_view name)
    : m_name(name), m_state(std::make_shared<CState>()) {
    m_state->handle = CreateEventA(nullptr, FALSE, FALSE, m_name.c_str());
    // The name can be taken by another kind of object; an event of our own still times waits.
    if (m_state->handle == nullptr)
        m_state->handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CNamedEvent::~CNamedEvent() = default;

void CNamedEvent::Set() {
    SetEvent(m_state->handle);
}

bool CNamedEvent::Wait(DWORD milliseconds) {
    return WaitForSingleObject(m_state->handle, milliseconds) == WAIT_OBJECT_0;
}

void SleepMilliseconds(DWORD milliseconds) {
    Sleep(milliseconds);
}

namespace {

// The module's threads by their handles. A thread's hold is given back in its thread-local
// destructors, and the thread library's end of the thread, linked into the module, runs after
// them; only the handle, signalled once the thread has ended, tells when that is over.
class CModuleThreads {
  public:
    ~CModuleThreads() {
        for (HANDLE thread : m_threads)
            CloseHandle(thread);
    }

    // Best effort: without a handle the hold alone counts the thread.
    void AddCurrent() {
        HANDLE thread = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                             SYNCHRONIZE, FALSE, 0))
            return;
        const std::lock_guard lock(m_lock);
        PruneEnded();
        try {
            m_threads.push_back(thread);
        } catch (const std::bad_alloc&) {
            CloseHandle(thread);
        }
    }

    bool AnyRunning() {
        const std::lock_guard lock(m_lock);
        PruneEnded();
        return !m_threads.empty();
    }

  private:
    void PruneEnded() {
        std::erase_if(m_threads, [](HANDLE thread) {
            if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0)
                return false;
            CloseHandle(thread);
            return true;
        });
    }

    std::mutex m_lock;
    std::vector<HANDLE> m_threads;
};

CModuleThreads* TheModuleThreads() {
    static CModuleThreads* const threads = CProcessCleanup::Own(new (std::nothrow) CModuleThreads);
    return threads;
}

struct CWin32ThreadHold {
    CProcessCleanup::CThreadHold counted;
    CWin32ThreadHold() {
        if (CModuleThreads* threads = TheModuleThreads())
            threads->AddCurrent();
    }
};

}  // namespace

// Counts the thread as the module's own until it ends, so the module frees its tables only
// when none is left.
void HoldModuleForThisThread() {
    thread_local CWin32ThreadHold hold;
}

bool ModuleThreadsAlive() {
    if (CProcessCleanup::ThreadsAlive())
        return true;
    CModuleThreads* threads = TheModuleThreads();
    return threads != nullptr && threads->AnyRunning();
}

void RaiseThreadPriority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}
