#include "finisher.h"

#include <sorvik/host.h>

#include <memory>
#include <system_error>
#include <thread>

namespace sorvik::detail {
namespace {

void Finish(const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (...) {
        // A release reports to nobody: the host has gone on already.
    }
}

}  // namespace

void FinishInBackground(std::function<void()> work) {
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    try {
        std::thread([shared] {
            const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            Finish(*shared);
            if (initialized)
                CoUninitialize();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the release runs here, late rather than never.
        Finish(*shared);
    }
}

}  // namespace sorvik::detail
