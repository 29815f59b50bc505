// SIGTERM and SIGINT for a program that waits for them in main: blocked before any thread starts
// (threads inherit the mask), so that only main's sigwait or sigtimedwait takes them.
#pragma once

#include <signal.h>

namespace sorvik::common {

// Blocks both in the calling thread; the set to wait on.
inline sigset_t BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

}  // namespace sorvik::common
