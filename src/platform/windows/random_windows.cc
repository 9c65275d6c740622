/*
 * Fills the caller's buffer with random bytes from the system generator, in chunks because one
 * call takes a ULONG length; an empty buffer makes no call.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <string>

#include "core/errors.h"

namespace vellomi::platform {

void fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max()));
    NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS is an error.
    if (status < 0) throw OSError("BCryptGenRandom: " + std::to_string(static_cast<long>(status)));
    done += chunk;
  }
}

}  // namespace vellomi::platform
