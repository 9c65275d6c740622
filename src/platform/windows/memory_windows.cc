#include "platform/memory.h"

#include <malloc.h>

namespace vellomi::platform {

// The Windows heap is shared by every thread already.
void limit_allocator_arenas() {}

void return_free_memory() { ::_heapmin(); }

}  // namespace vellomi::platform
