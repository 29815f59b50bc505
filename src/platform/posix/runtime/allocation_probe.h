// For tests only: makes allocations fail on purpose, to show that every caller copes. Nothing
// in the runtime or the component calls the first two; an allocation fails only on a thread
// whose test asked for it, so no setting or input can set it off.
#pragma once

#include <sorvik/com.h>

#include <cstdint>

// Starts counting the allocations of the calling thread; the failAt-th from now fails
// (0: none fails).
SORVIK_RUNTIME_API void SorvikTestCountAllocations(uint64_t failAt);
// Stops counting on the calling thread; the allocations counted since it started.
SORVIK_RUNTIME_API uint64_t SorvikTestStopCountingAllocations();
// Counts one allocation of the calling thread while it counts; true when this one is to fail.
// The runtime's own allocations ask it, and so may a test's operator new.
SORVIK_RUNTIME_API bool SorvikTestAllocationFails();
