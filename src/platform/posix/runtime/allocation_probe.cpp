#include "allocation_probe.h"

namespace {

struct Counter {
    bool counting = false;
    uint64_t count = 0;
    uint64_t failAt = 0;
};

// Plain data: thread storage that needs no allocation of its own.
thread_local Counter t_counter;

}  // namespace

void SorvikTestCountAllocations(uint64_t failAt) {
    t_counter = Counter{true, 0, failAt};
}

uint64_t SorvikTestStopCountingAllocations() {
    const uint64_t count = t_counter.count;
    t_counter = Counter{};
    return count;
}

bool SorvikTestAllocationFails() {
    Counter& counter = t_counter;
    if (!counter.counting)
        return false;
    return ++counter.count == counter.failAt;
}
