// How a list leaves the PLC object through a caller's out-parameter.
#pragma once

#include "platform/oleaut.h"

namespace sorvik::core {

// The caller's variant gets the list's content; what it held before is freed.
template <class List>
void HandOut(List& list, VARIANT* target) {
    if (target == nullptr)
        return;
    VariantClear(target);
    list.Detach(*target);
}

}  // namespace sorvik::core
