#pragma once
// Secrets drawn from the operating system's generator.
#include <cstddef>
#include <span>

namespace vellomi::platform {

// Fills `out` with random bytes; throws OSError when the system has none to give.
void fill_random(std::span<std::byte> out);

}  // namespace vellomi::platform
