#pragma once
// Digests for the fixtures that publish one beside what they serve.
#include <string>

namespace vellomi::testing {

// SHA-256 of the bytes, 64 lower-case hex digits.
std::string sha256_hex(std::string const& bytes);

}  // namespace vellomi::testing
