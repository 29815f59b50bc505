// For tests only: shortens the pauses of the process's application object, so that a test that
// drives the built module, or a program that loads it, runs the same retries and waits in less
// time. Nothing in the component calls it, and no setting or input reaches it; the module
// exports it beside its Dll* entry points, and a test arms it by hand.
#pragma once

#include "messaging/sorvik_app_settings.h"

extern "C" void SorvikTestUseTimings(const CSorvikTimings* timings);
