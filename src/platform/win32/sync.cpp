// Named events are the kernel's, so every channel of every process shares "ChannelEvent".
#include <windows.h>

#include "platform/sync.h"

#include "platform/process_cleanup.h"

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

// Counts the thread as the module's own until it ends, so the module frees its tables only
// when none is left.
void HoldModuleForThisThread() {
    thread_local CProcessCleanup::CThreadHold hold;
}

void RaiseThreadPriority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}
