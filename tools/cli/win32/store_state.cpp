#include "store.h"

namespace sorvik::cli {

// The settings and registrations live in the system's registry: nothing to parse or to refuse.
CStoreState CheckStore() {
    return {"the registry", ERROR_SUCCESS, 0};
}

std::string WhyUnusable(const CStoreState&) {
    return "it cannot be read";
}

}  // namespace sorvik::cli
