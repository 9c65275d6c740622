#pragma once
// Wall-clock and monotonic seconds, and random ids.
#include <string>

namespace vellomi {

// Seconds since the epoch (wall clock), with fractions.
double now_seconds();
// Seconds on a clock that never goes back (for waits and ages in memory).
double monotonic_seconds();
// A random version-4 UUID in its 36-character form.
std::string uuid4();
// n lower-case hexadecimal digits for names and ids (a seeded mt19937_64: unique,
// not secret; secrets come from platform::fill_random).
std::string random_hex(int n);

}  // namespace vellomi
