// The part of a test's sink that is the same in every suite: it counts its references (it lives
// on the test's stack and is never deleted); the identity and IDispatch are every sink's of our
// own. What it does with deliveries is the deriving test's.
#pragma once

#include <sorvik/sorvik.h>

#include <atomic>

#include "../../client/host_sink.h"

namespace sorvik::test {

class CCountingSink : public common::CSinkBase {
  public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    std::atomic<LONG> references{0};
};

}  // namespace sorvik::test
