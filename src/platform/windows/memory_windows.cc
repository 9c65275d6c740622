#include "platform/memory.h"

#include <malloc.h>

namespace vellomi::platform {

// The Windows heap returns large blocks by itself.
void tune_allocator() {}

void return_free_memory() { ::_heapmin(); }

}  // namespace vellomi::platform
