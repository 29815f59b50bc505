// Whether the registered sorvik.dll is still in use, for the Windows lane's clients: a released
// connection's poller may hold it a moment after the last release, and a process should not end
// under it.
#pragma once

#include <windows.h>

#include <chrono>

#include "messaging/sorvik_app_probe.h"
#include "support/short_timings.h"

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

// Gives a loaded sorvik.dll the tests' short pauses, through the entry it exports for tests only,
// so that its retries and waits run in a fraction of the time. False when it offers none.
inline bool UseShortTimings(HMODULE module) {
    using UseTimings = decltype(&SorvikTestUseTimings);
    const auto use = module == nullptr ? nullptr
                                       : reinterpret_cast<UseTimings>(reinterpret_cast<void*>(
                                             GetProcAddress(module, "SorvikTestUseTimings")));
    if (use == nullptr)
        return false;
    const CSorvikTimings timings = sorvik::test::ShortTimings();
    use(&timings);
    return true;
}
