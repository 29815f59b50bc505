// Whether the registered sorvik.dll is still in use, for the Windows lane's clients: a released
// connection's poller may hold it a moment after the last release, and a process should not end
// under it.
#pragma once

#include <windows.h>

#include <chrono>

inline HRESULT CanUnloadNow() {
    HMODULE module = GetModuleHandleW(L"sorvik.dll");
    if (module == nullptr)
        return S_OK;  // already unloaded
    auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    return canUnload != nullptr ? canUnload() : E_FAIL;
}

inline bool UnloadsWithin(std::chrono::seconds bound) {
    using namespace std::chrono_literals;
    for (auto waited = 0ms; waited < bound; waited += 100ms) {
        if (CanUnloadNow() == S_OK)
            return true;
        Sleep(100);
    }
    return false;
}
