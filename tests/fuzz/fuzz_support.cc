/*
 * Names the broken check on stderr, then aborts.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz_sandbox.h"

namespace vellomi::fuzz {

void fail(char const* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  // Raises SIGABRT, which libFuzzer records as a crash; static destructors don't run.
  std::abort();
}

}  // namespace vellomi::fuzz
