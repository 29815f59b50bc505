#include "allocation_probe.h"

namespace {

struct CCounter {
    bool counting = false;
    uint64_t count = 0;
    uint64_t failAt = 0;
};

// Plain data: thread storage that needs no allocation of its own.
thread_local CCounter t_counter;

}  // namespace

void SorvikTestCountAllocations(uint64_t failAt) {
    t_counter = CCounter{true, 0, failAt};
}

uint64_t SorvikTestStopCountingAllocations() {
    const uint64_t count = t_counter.count;
    t_counter = CCounter{};
    return count;
}

bool SorvikTestAllocationFails() {
    CCounter& counter = t_counter;
    if (!counter.counting)
        return false;
    return ++counter.count == counter.failAt;
}
