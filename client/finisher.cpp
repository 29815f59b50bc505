#include "finisher.h"

namespace sorvik::detail {

// The job holds the pool, as every job of a pool does.
void FinishInBackground(const std::shared_ptr<CThreadPool>& workers, std::function<void()> work) {
    workers->Post([workers, work = std::move(work)] { work(); });
}

}  // namespace sorvik::detail
