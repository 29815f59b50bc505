// Ctrl-C and SIGTERM: a command that must clean up first (watch) blocks them and takes them
// itself instead of being ended by them.
#pragma once

#include <signal.h>

namespace sorvik::cli {

inline sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Takes a stop signal that is pending; false when none is. Only a blocked signal can be pending.
inline bool TakeStopSignal() {
    const sigset_t stops = StopSet();
    const timespec now{0, 0};
    return sigtimedwait(&stops, nullptr, &now) > 0;
}

// Blocked before Sorvik starts its poller thread, which inherits the mask.
class StopSignals {
  public:
    StopSignals() {
        const sigset_t stops = StopSet();
        pthread_sigmask(SIG_BLOCK, &stops, &m_previous);
        signal(SIGPIPE, SIG_IGN);
    }
    ~StopSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    sigset_t m_previous;
};

}  // namespace sorvik::cli
