#include "messaging/host_edge.h"

#include <sorvik/efp_error.h>

#include <new>

#include "messaging/safe_array.h"

namespace sorvik::core {

EResult CodeOfCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return Result(EFP_NO_MEMORY);
    } catch (const CAutomationError& error) {
        // Only a host's value can carry a type that the value functions do not know.
        return error.Code() == DISP_E_BADVARTYPE ? Result(EFP_PARAM_INVALID)
                                                 : Result(EFP_INTERNAL_ERROR);
    } catch (...) {
        return Result(EFP_INTERNAL_ERROR);
    }
}

HRESULT HResultOfCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace sorvik::core
