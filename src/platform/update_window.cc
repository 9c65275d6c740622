#include "platform/update_window.h"

#include <algorithm>

namespace vellomi::platform {

WindowPlace update_window_place(int screen_width, int screen_height) {
  // A negative difference ends at the edge before its division could round.
  return {std::max(0, (screen_width - UPDATE_WINDOW_WIDTH) / 2),
          std::max(0, (screen_height - UPDATE_WINDOW_HEIGHT) / 3)};
}

}  // namespace vellomi::platform
