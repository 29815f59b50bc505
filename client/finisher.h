// Releases that must still reach the controller (an unregistration, a Disconnect) but that
// nobody waits for: the host's end returns at once and the work runs on the executor's workers,
// so that however many end at once they take no more threads than the pool has. The work holds
// what it needs by counted reference (its connection, and through it the module), and each
// exchange of it ends after the component's send retries. A process that exits meanwhile ends
// that work with it, as it ends a released connection's last poll.
#pragma once

#include <functional>
#include <memory>

#include "executor.h"

namespace sorvik::detail {

// Runs work on a thread of workers; what it throws is dropped.
void FinishInBackground(const std::shared_ptr<CThreadPool>& workers, std::function<void()> work);

}  // namespace sorvik::detail
