// The application object of the in-process tests: the settings come from each test's own store
// as in the component, the pauses are the short ones of the tests.
#pragma once

#include "messaging/sorvik_app.h"
#include "support/short_timings.h"

namespace sorvik::test {

// Lives as long as the process: a poller may finish its last poll after its test has ended.
inline core::CSorvikApp& TestApp() {
    static core::CSorvikApp* const app = new core::CSorvikApp(ShortTimings());
    return *app;
}

}  // namespace sorvik::test
