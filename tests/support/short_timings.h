// The pauses of the tests: the component's logic with every retry pause, back-off step and
// discovery wait short, so that the same steps run in a fraction of the time.
#pragma once

#include <chrono>

#include "messaging/sorvik_app_settings.h"

namespace sorvik::test {

inline core::CSorvikTimings ShortTimings() {
    core::CSorvikTimings timings;
    timings.channel.longestRetryPause = 10;
    timings.poller.stepPause = 10;
    timings.discovery.connectionWait = 100;
    timings.discovery.idleLimit = 500;
    timings.discovery.silenceLimit = 300;
    return timings;
}

// How long the clean stop of the tests' build of the CLI may take after a deadline before it
// quits: the SORVIK_STOP_GRACE_MS that tests/support/hooks/testing_builds.cmake builds it with.
constexpr std::chrono::milliseconds kShortStopGrace{1000};

// How long a refused poll with nothing but connection checks waits before the next one.
inline std::chrono::milliseconds ShortBackOff() {
    const core::CPollerTimings poller = ShortTimings().poller;
    return std::chrono::milliseconds(poller.stepPause * poller.backOffSteps);
}

}  // namespace sorvik::test
