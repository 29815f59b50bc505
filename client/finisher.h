// Releases that must still reach the controller (an unregistration, a Disconnect) but that
// nobody waits for: the host's end returns at once and the work runs on a thread of its own.
// The work holds what it needs by counted reference (its connection, and through it the
// module), and each exchange of it ends after the component's send retries. A process that
// exits meanwhile ends that work with it, as it ends a released connection's last poll.
#pragma once

#include <functional>

namespace sorvik::detail {

// Runs work on a detached thread in the multithreaded apartment; what it throws is dropped.
void FinishInBackground(std::function<void()> work);

}  // namespace sorvik::detail
