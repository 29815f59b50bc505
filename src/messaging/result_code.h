// The result code inside the component: the small number N of EFP_BASE + N (sorvik/efp_error.h)
// as a type of its own, so that a code is mixed up with no count or HRESULT and is never dropped
// unread. It turns into a plain number only at the COM edge, in a method's result parameter.
#pragma once

#include <sorvik/efp_error.h>

#include "platform/oleaut.h"

namespace sorvik::core {

enum class [[nodiscard]] EResult : int{};

// The code of an enumerator of the one list: Result(EFP_PARAM_INVALID) is code 2.
constexpr EResult Result(EFP_ERROR error) {
    return static_cast<EResult>(EfpCode(error));
}

// What a method hands its caller in its result out-parameter.
constexpr LONG ResultNumber(EResult code) {
    return static_cast<LONG>(code);
}

}  // namespace sorvik::core
