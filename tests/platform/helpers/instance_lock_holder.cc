// Takes the instance lock named by argv[2] in the folder argv[1], says "held"
// or "busy" on standard output and, when it holds the lock, keeps it until it
// is killed. A second real process for the single-instance tests.
#include <unistd.h>

#include <cstdio>

#include "platform/instance_lock.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto lock = vellomi::platform::InstanceLock::try_acquire(argv[1], argv[2]);
  std::puts(lock ? "held" : "busy");
  std::fflush(stdout);
  if (!lock) return 3;
  for (;;) ::pause();
}
