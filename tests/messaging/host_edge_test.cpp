// What a host gets for whatever a method body throws, as a result code and as an HRESULT.
#include "messaging/host_edge.h"

#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "messaging/result_print.h"
#include "messaging/safe_array.h"

using namespace sorvik::core;

namespace {

// Runs each thrown value through all three guards, because each reports it differently:
// GuardedCode returns the result code, GuardedHResult an HRESULT, and GuardedMethod stores the
// code through its pointer while itself returning S_OK.
TEST(HostEdge, EachThrownKindHasItsCode) {
    const struct {
        const char* name;
        std::function<void()> fail;
        // The small number, not the full enumerator: out of memory is 3 here.
        int code;
        HRESULT hr;
    } rows[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, EfpCode(EFP_NO_MEMORY), E_OUTOFMEMORY},
        {"a value of unknown type", [] { throw CAutomationError(DISP_E_BADVARTYPE); },
         EfpCode(EFP_PARAM_INVALID), E_UNEXPECTED},
        {"a locked array", [] { throw CAutomationError(DISP_E_ARRAYISLOCKED); },
         EfpCode(EFP_INTERNAL_ERROR), E_UNEXPECTED},
        {"anything else", [] { throw std::runtime_error("?"); }, EfpCode(EFP_INTERNAL_ERROR),
         E_UNEXPECTED},
        {"not even an exception", [] { throw 42; }, EfpCode(EFP_INTERNAL_ERROR), E_UNEXPECTED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ResultNumber(GuardedCode([&] {
                      row.fail();
                      return Result(EFP_SUCCESS);
                  })),
                  row.code);
        EXPECT_EQ(GuardedHResult([&] {
                      row.fail();
                      return S_OK;
                  }),
                  row.hr);
        LONG result = -1;
        EXPECT_EQ(GuardedMethod(&result,
                                [&] {
                                    // The body stores its own success before it throws, so the
                                    // row's code can only be there afterwards if the guard
                                    // overwrites that 0.
                                    result = 0;
                                    row.fail();
                                    return S_OK;
                                }),
                  S_OK);
        EXPECT_EQ(result, row.code);
        // Without a place for the code the HRESULT has to carry the failure, and it is E_FAIL for
        // every row, out of memory included.
        EXPECT_EQ(GuardedMethod(nullptr,
                                [&] {
                                    row.fail();
                                    return S_OK;
                                }),
                  E_FAIL);
    }
}

// A failure that is returned instead of thrown is the body's own answer, so no guard may translate
// it.
TEST(HostEdge, WhatIsNotThrownPassesUnchanged) {
    EXPECT_EQ(GuardedCode([] { return Result(EFP_CONNECTION_FAILURE); }),
              Result(EFP_CONNECTION_FAILURE));
    EXPECT_EQ(GuardedHResult([] { return CLASS_E_NOAGGREGATION; }), CLASS_E_NOAGGREGATION);
    LONG result = -1;
    EXPECT_EQ(GuardedMethod(&result, [] { return E_FAIL; }), E_FAIL);
    // Still -1: GuardedMethod does not write the result when the body returns normally, even with
    // a failing HRESULT.
    EXPECT_EQ(result, -1);
}

}  // namespace
