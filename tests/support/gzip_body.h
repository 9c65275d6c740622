#pragma once
// A gzip body that inflates to `size` zero bytes: a few kilobytes on the
// wire for each megabyte it becomes.
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace vellomi::testing {

inline std::string gzip_of_zeros(std::size_t size) {
  z_stream z{};
  // 15 + 16: a gzip wrapper rather than a bare zlib one.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[65536];
  std::size_t left = size;
  int flush = Z_NO_FLUSH;
  do {
    std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    flush = left ? Z_NO_FLUSH : Z_FINISH;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(piece);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace vellomi::testing
