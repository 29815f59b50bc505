// glibc gives threads arenas of their own, up to eight per core, and keeps what is freed in
// each. A host of many watched controllers has a poller thread per controller, each of them
// allocating its answers: at 1,000 of them the arenas held some 900 MB after 1,000 changes, most
// of it free, and went on growing. Two arenas keep it near the memory in use, with no change in
// the deliveries' times. A MALLOC_ARENA_MAX of the user's own is left in force.
#pragma once

#include <malloc.h>
#include <stdlib.h>

namespace sorvik::common {

inline constexpr int kMallocArenas = 2;

// Before any thread starts.
inline void LimitMallocArenas() {
    if (getenv("MALLOC_ARENA_MAX") == nullptr)
        mallopt(M_ARENA_MAX, kMallocArenas);
}

}  // namespace sorvik::common
