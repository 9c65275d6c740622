#include "platform/line_buffer.h"

#include <utility>

namespace vellomi::platform {

bool LineBuffer::take_line(std::string& line) {
  auto nl = buf_.find('\n', scanned_);
  if (nl == std::string::npos) {
    // Past the limit the line's rest is dropped as it comes.
    if (buf_.size() > LINE_LIMIT) buf_.resize(LINE_LIMIT);
    // A long line arriving in pieces is scanned once, not once per piece.
    scanned_ = buf_.size();
    return false;
  }
  if (nl > LINE_LIMIT) {
    line.assign(buf_, 0, LINE_LIMIT);
    line += '\n';
  } else {
    line.assign(buf_, 0, nl + 1);
  }
  buf_.erase(0, nl + 1);
  scanned_ = 0;
  return true;
}

bool LineBuffer::take_rest(std::string& line) {
  if (take_line(line)) return true;
  if (buf_.empty()) return false;
  line = take_all();
  return true;
}

bool LineBuffer::line_ready() const { return buf_.find('\n', scanned_) != std::string::npos; }

std::string LineBuffer::take_all() {
  scanned_ = 0;
  return std::exchange(buf_, std::string());
}

}  // namespace vellomi::platform
