/*
 * Reads the system and steady clocks as fractional seconds, and makes hexadecimal ids from one
 * generator shared by the process: uuid4 takes its digits from random_hex, which takes 64-bit
 * words from random64.
 */
#include "core/clock.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

namespace vellomi {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {
std::uint64_t random64() {
  static std::mutex guard;
  static std::mt19937_64 engine{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  // Drawing a number changes the engine's state, so threads take turns.
  std::lock_guard lock(guard);
  return engine();
}
}  // namespace

std::string random_hex(int n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  while (static_cast<int>(out.size()) < n) {
    std::uint64_t r = random64();
    for (int i = 0; i < 16 && static_cast<int>(out.size()) < n; ++i, r >>= 4) out += digits[r & 15];
  }
  return out;
}

std::string uuid4() {
  std::string h = random_hex(32);
  h[12] = '4';
  // The variant digit must be 8, 9, a or b: 'e' is 14, its low two bits give 2, hence 'a'.
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20, 12);
}

}  // namespace vellomi
