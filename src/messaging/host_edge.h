// The edge between a host and the component: nothing thrown inside crosses it. A host may be
// C, Python or another compiler's C++, and an exception unwinding into it ends the process.
// Every method a host can call runs its body through one of these guards.
#pragma once

#include "messaging/result_code.h"
#include "platform/oleaut.h"

namespace sorvik::core {

// The result code of the exception being handled (call only inside a catch block): out of
// memory EFP_NO_MEMORY, a value of the host's whose type cannot be copied EFP_PARAM_INVALID,
// anything else EFP_INTERNAL_ERROR.
EResult CodeOfCurrentException() noexcept;
// The same for functions that answer with an HRESULT alone: E_OUTOFMEMORY or E_UNEXPECTED.
HRESULT HResultOfCurrentException() noexcept;

// body's result code, or the code of what it threw.
template <class Body>
EResult GuardedCode(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return CodeOfCurrentException();
    }
}

// A method with a result out-parameter: body returns the HRESULT and writes *result. Whatever it
// throws goes into *result as a code, with S_OK; without a result pointer the answer is E_FAIL,
// as for any call without one.
template <class Body>
HRESULT GuardedMethod(LONG* result, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        if (result == nullptr)
            return E_FAIL;
        *result = ResultNumber(CodeOfCurrentException());
        return S_OK;
    }
}

// A function that answers with an HRESULT alone.
template <class Body>
HRESULT GuardedHResult(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return HResultOfCurrentException();
    }
}

}  // namespace sorvik::core
