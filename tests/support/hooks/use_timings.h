// The one entry of the tests' build of the module (sorvik_testing): it shortens the pauses of the
// process's application object, so that a test that drives the module, or a program that loads
// it, runs the same retries and waits in less time. The shipped module has no such entry.
#pragma once

#include "messaging/sorvik_app_settings.h"

extern "C" void SorvikTestUseTimings(const sorvik::core::CSorvikTimings* timings);
