/*
 * Wraps OpenSSL's digest interface in a small class and uses it to hash whole files in pieces, so
 * memory use does not grow with the file.
 */
#include "net/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/files.h"

namespace vellomi::net {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

// If this throws, the already built state_ is still destroyed and frees the context.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
    throw RuntimeError("SHA-256 unavailable");
}

// Defined here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

// Finalising ends the context, so call this once, after the last update.
std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &len);
  return to_hex(std::string_view(reinterpret_cast<char const*>(md), len));
}

std::string sha256_file(std::filesystem::path const& path) {
  std::FILE* f = platform::open_c_file(path, "rb");
  if (!f) throw OSError("파일을 열 수 없습니다: " + path_to_utf8(path));
  Sha256 digest;
  std::vector<char> buf(262144);
  bool failed = false;
  while (true) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) digest.update(std::string_view(buf.data(), n));
    // A short read means end of file or an error, and ferror tells which. A file of exactly 262144
    // bytes needs a second read that returns 0.
    if (n < buf.size()) {
      failed = std::ferror(f) != 0;
      break;
    }
  }
  std::fclose(f);
  if (failed) throw OSError("파일을 읽을 수 없습니다: " + path_to_utf8(path));
  return digest.hex();
}

}  // namespace vellomi::net
