#include "support/hooks/use_timings.h"

#include <exception>

#include "messaging/sorvik_app.h"

// Called from C frames (dlsym, GetProcAddress, ctypes): nothing may leave it.
void SorvikTestUseTimings(const sorvik::core::CSorvikTimings* timings) {
    if (timings == nullptr)
        return;
    try {
        sorvik::core::TheApp().SetTimings(*timings);
    } catch (const std::exception&) {
    }
}
