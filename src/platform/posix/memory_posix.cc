#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellomi::platform {

void limit_allocator_arenas() {
#if defined(__GLIBC__)
  // Two pools: the event loop and the workers rarely allocate at once.
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace vellomi::platform
