#include "platform/memory.h"

#include <cstddef>  // defines __GLIBC__ on glibc systems
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellomi::platform {

void tune_allocator() {
#if defined(__GLIBC__)
  // glibc raises both thresholds after the first large block is freed; from
  // then on blocks of megabytes come from the threads' own heaps, whose free
  // tops stay resident (even malloc_trim leaves them). Fixed, they do not.
  constexpr int LARGE = 128 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, LARGE);
  ::mallopt(M_TRIM_THRESHOLD, LARGE);
  // A thread's heap keeps this much of its free top when it trims, and
  // nothing else ever takes that top back: at the default 128 KiB, the heaps
  // of a few dozen job and parsing threads held 3-4 MiB of free pages.
  ::mallopt(M_TOP_PAD, 0);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace vellomi::platform
