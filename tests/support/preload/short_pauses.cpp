// Preloaded into a program that loads the component (the CLI in its tests): a library it opens
// that carries the component's test entry gets the short pauses of the in-process tests before
// the program can use it. Everything else about dlopen stays as it was. When the program is the
// CLI, its own test entry gets the tests' short stop grace before main.
#include <dlfcn.h>

#include "messaging/sorvik_app_probe.h"
#include "stop_signals.h"
#include "support/short_timings.h"

namespace {

__attribute__((constructor)) void ArmTheProgram() {
    using UseStopGrace = decltype(&SorvikCliTestUseStopGrace);
    if (const auto use =
            reinterpret_cast<UseStopGrace>(dlsym(RTLD_DEFAULT, "SorvikCliTestUseStopGrace")))
        use(sorvik::test::kShortStopGrace.count());
}

}  // namespace

extern "C" void* dlopen(const char* file, int mode) {
    using Open = void* (*)(const char*, int);
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    void* const handle = next(file, mode);
    if (handle == nullptr)
        return nullptr;
    using UseTimings = decltype(&SorvikTestUseTimings);
    if (const auto use = reinterpret_cast<UseTimings>(dlsym(handle, "SorvikTestUseTimings"))) {
        const CSorvikTimings timings = sorvik::test::ShortTimings();
        use(&timings);
    }
    return handle;
}
