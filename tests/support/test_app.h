// The application object of the in-process tests: the settings come from each test's own store
// as in the component, the pauses are short, so retries, back-offs and discovery waits run the
// same steps in a fraction of the time.
#pragma once

#include <chrono>

#include "messaging/sorvik_app.h"

namespace sorvik::test {

inline SorvikTimings ShortTimings() {
    SorvikTimings timings;
    timings.channel.retryPause = 10;
    timings.poller.stepPause = 10;
    timings.discovery.connectionWait = 100;
    timings.discovery.idleLimit = 500;
    timings.discovery.silenceLimit = 300;
    return timings;
}

// How long a refused poll with nothing but connection checks waits before the next one.
inline std::chrono::milliseconds ShortBackOff() {
    const PollerTimings poller = ShortTimings().poller;
    return std::chrono::milliseconds(poller.stepPause * poller.backOffSteps);
}

// Lives as long as the process: a poller may finish its last poll after its test has ended.
inline CSorvikApp& TestApp() {
    static CSorvikApp* const app = new CSorvikApp(ShortTimings());
    return *app;
}

}  // namespace sorvik::test
