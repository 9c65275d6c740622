#pragma once
// The line splitting of a child's output, shared by both process backends:
// a backend appends what it read, the buffer hands out whole lines.
#include <cstddef>
#include <string>

namespace vellomi::platform {

// The most bytes of one line handed out: the rest of a longer line, up to
// its "\n", is dropped as it arrives, so no output holds more memory.
inline constexpr std::size_t LINE_LIMIT = std::size_t{1} << 20;

class LineBuffer {
 public:
  // Where a reader appends the bytes it got.
  std::string& data() { return buf_; }

  // Moves the first whole line (with its "\n", cut to LINE_LIMIT bytes) into
  // `line`; false when no whole line is buffered yet.
  bool take_line(std::string& line);
  // At the end of output: the rest, a last line without "\n"; false when
  // nothing is left.
  bool take_rest(std::string& line);
  bool line_ready() const;
  // Everything buffered, whole lines or not.
  std::string take_all();

 private:
  std::string buf_;
  std::size_t scanned_ = 0;  // the first bytes already known to hold no "\n"
};

}  // namespace vellomi::platform
