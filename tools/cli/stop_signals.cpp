#include "stop_signals.h"

#include <sorvik/efp_error.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "settings.h"
#include "system.h"

namespace sorvik::cli {
namespace {

using std::chrono::milliseconds;

// A clean stop that is over by then needs no word.
constexpr milliseconds kNoticeAfter{1000};
constexpr milliseconds kTakerStep{50};

// The tests' build of the program (sorvik_cli_testing) is made with a shorter grace, to see the
// same quitting in less time; the program itself has no way to change it.
#ifdef SORVIK_STOP_GRACE_MS
constexpr milliseconds kGrace{SORVIK_STOP_GRACE_MS};
#else
constexpr milliseconds kGrace = kStopGrace;
#endif

struct CStopState {
    std::atomic<int> signal{0};
    std::atomic<bool> done{false};
    std::mutex lock;  // guards what follows
    // max() stands for no deadline, and in noticeAt for no notice due.
    StopClock::time_point deadline = StopClock::time_point::max();
    StopClock::time_point noticeAt = StopClock::time_point::max();
    std::string notice;
};

CStopState& State() {
    static CStopState state;
    return state;
}

// One write(2) of a line built on the stack: the process may end right after it, and a line
// needs no memory that may have run out.
void Say(std::string_view text) {
    constexpr std::string_view kPrefix = "sorvik: ";
    char line[1024];
    const size_t length = std::min(text.size(), sizeof line - kPrefix.size() - 1);
    kPrefix.copy(line, kPrefix.size());
    text.copy(line + kPrefix.size(), length);
    line[kPrefix.size() + length] = '\n';
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, line, kPrefix.size() + length + 1);
}

std::string Duration(milliseconds time) {
    // Rounds up so the stated time is not too short: 119.2 s reads "2 min", and 121 s reads "3
    // min".
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(time).count();
    if (seconds < 120)
        return std::to_string(seconds) + " s";
    const auto minutes = (seconds + 59) / 60;
    if (minutes < 120)
        return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

// Either signal ends the process the second time; the notice names the one that came.
const char* QuitsAtOnce(int signal) {
    return signal == SIGTERM ? " A second SIGTERM (or a Ctrl-C) quits at once."
                             : " A second Ctrl-C quits at once.";
}

void Take(int signal) {
    CStopState& state = State();
    int none = 0;
    if (!state.signal.compare_exchange_strong(none, signal))
        _exit(128 + signal);
    std::lock_guard guard(state.lock);
    state.noticeAt = StopClock::now() + kNoticeAfter;
}

void Look(StopClock::time_point now) {
    CStopState& state = State();
    std::lock_guard guard(state.lock);
    if (state.deadline != StopClock::time_point::max() && now >= state.deadline + kGrace) {
        // Without memory for the words the process still ends.
        try {
            Say("the controller did not answer the clean stop within " + Duration(kGrace) +
                " of the deadline; quitting");
        } catch (const std::bad_alloc&) {
        }
        _exit(EfpCode(EFP_CONNECTION_FAILURE));
    }
    if (now >= state.noticeAt) {
        if (!state.notice.empty())
            Say(state.notice + QuitsAtOnce(state.signal));
        state.noticeAt = StopClock::time_point::max();
    }
}

// The thread's body: nothing may leave it, and a failed step is no reason to stop taking
// signals.
void TakeStops() {
    while (!State().done) {
        try {
            if (const int signal = WaitForStop(kTakerStep))
                Take(signal);
            Look(StopClock::now());
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

CStopSignals::CStopSignals() {
    HoldStops();
    m_taker = std::thread(TakeStops);
}

CStopSignals::~CStopSignals() {
    State().done = true;
    m_taker.join();
    TakeStopsBack();
}

bool StopRequested() {
    CStopState& state = State();
    if (state.signal != 0)
        return true;
    std::lock_guard guard(state.lock);
    return StopClock::now() >= state.deadline;
}

int StopStatus() {
    const int signal = State().signal;
    // A stop asked for by the deadline alone gives 0.
    return signal != 0 ? 128 + signal : 0;
}

void ExpectStopRequests(unsigned requests) {
    const milliseconds limit{ReceiveTimeoutSetting()};
    // A read is tried this often; a change may stop sooner.
    const unsigned attempts = SendRetriesSetting() + 1;
    const milliseconds pause{SendRetryPauseSetting()};
    const milliseconds each = attempts * limit + (attempts - 1) * pause;
    // A host gone silent is given up sooner than a controller that is there but slow.
    const milliseconds silent = requests * SilentRequestLimit();
    std::string notice;
    if (requests > 0) {
        notice = "stopping: the controller does not answer; the clean stop can take up to " +
                 Duration(requests * each) + " (" + std::to_string(requests) +
                 (requests == 1 ? " request" : " requests") + " of up to " +
                 std::to_string(attempts) + " attempts, ReceiveTimeout " +
                 std::to_string(limit.count()) + " ms each, " + Duration(pause) + " apart)";
        if (EndsSilentRequests() && silent < requests * each)
            notice += ", up to " + Duration(silent) + " if its host has gone silent";
        notice += ".";
    }
    CStopState& state = State();
    std::lock_guard guard(state.lock);
    state.notice = std::move(notice);
}

void StopAt(StopClock::time_point end) {
    CStopState& state = State();
    std::lock_guard guard(state.lock);
    state.deadline = end;
}

StopClock::time_point QuitBy() {
    CStopState& state = State();
    std::lock_guard guard(state.lock);
    return state.deadline == StopClock::time_point::max() ? state.deadline
                                                          : state.deadline + kGrace;
}

}  // namespace sorvik::cli
