// Ctrl-C and SIGTERM for the whole process, taken by one thread of their own. The first asks the
// command for a clean stop, which it makes once the call under way returns; the second ends the
// process at once. A deadline (watch --seconds) asks for the same clean stop and ends the process a
// bound later, whatever the controller does.
#pragma once

#include <chrono>
#include <thread>

namespace sorvik::cli {

using StopClock = std::chrono::steady_clock;

// How long the clean stop may take after a deadline before the process is ended.
constexpr std::chrono::seconds kStopGrace{5};

// For main, before any other thread starts; the commands below work while it lives.
class CStopSignals {
  public:
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

  private:
    std::thread m_taker;
};

// True once a stop signal came or the deadline passed.
bool StopRequested();
// 128 + the signal that asked for the stop, 0 when none did: the exit status of a command that
// a signal ended before it was done.
int StopStatus();
// The clean stop may wait for up to `requests` requests to the controller, the one under way
// included. When it is not over a moment after the signal, stderr tells how long it can take.
void ExpectStopRequests(unsigned requests);
// Asks for the clean stop at `end` and ends the process kStopGrace later.
void StopAt(StopClock::time_point end);
// When the process will be ended; max() without a deadline.
StopClock::time_point QuitBy();

}  // namespace sorvik::cli
