// The tests' short pauses for a sorvik.dll loaded into a Windows client of the lane.
#pragma once

#include <windows.h>

#include "support/hooks/use_timings.h"
#include "support/short_timings.h"

// Gives a loaded sorvik.dll the tests' short pauses, through the entry that only the tests' build
// of it exports, so that its retries and waits run in a fraction of the time. False when it
// offers none.
inline bool UseShortTimings(HMODULE module) {
    using UseTimings = decltype(&SorvikTestUseTimings);
    const auto use = module == nullptr ? nullptr
                                       : reinterpret_cast<UseTimings>(reinterpret_cast<void*>(
                                             GetProcAddress(module, "SorvikTestUseTimings")));
    if (use == nullptr)
        return false;
    const sorvik::core::CSorvikTimings timings = sorvik::test::ShortTimings();
    use(&timings);
    return true;
}
