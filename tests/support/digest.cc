/*
 * Hashes a byte string with one OpenSSL call and spells the digest as hex text.
 */
#include "support/digest.h"

#include <openssl/evp.h>

namespace vellomi::testing {

std::string sha256_hex(std::string const& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first, so byte 0x0a gives "0a".
    out += HEX[md[i] >> 4];
    out += HEX[md[i] & 15];
  }
  return out;
}

}  // namespace vellomi::testing
