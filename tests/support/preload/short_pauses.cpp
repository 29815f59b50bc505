// Preloaded into a program that loads the component (the CLI, the gateway or the explorer in their
// tests): a library it opens that carries the tests' entry, as the tests' build of the module
// does, gets the short pauses of the in-process tests before the program can use it. Everything
// else about dlopen stays as it was.
#include <dlfcn.h>

#include "support/hooks/use_timings.h"
#include "support/short_timings.h"

extern "C" void* dlopen(const char* file, int mode) {
    using Open = void* (*)(const char*, int);
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    void* const handle = next(file, mode);
    if (handle == nullptr)
        return nullptr;
    using UseTimings = decltype(&SorvikTestUseTimings);
    if (const auto use = reinterpret_cast<UseTimings>(dlsym(handle, "SorvikTestUseTimings"))) {
        const sorvik::core::CSorvikTimings timings = sorvik::test::ShortTimings();
        use(&timings);
    }
    return handle;
}
