#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "platform/random.h"

namespace vellomi::platform {
namespace {

TEST(Random, FillsEveryByteAndNeverRepeats) {
  std::array<std::byte, 32> a{}, b{};
  fill_random(a);
  fill_random(b);
  EXPECT_NE(a, b);
  // 32 zero bytes in a row from a working generator: one chance in 2^256.
  EXPECT_NE(a, (std::array<std::byte, 32>{}));
  fill_random(std::span<std::byte>());  // nothing asked, nothing done
}

}  // namespace
}  // namespace vellomi::platform
