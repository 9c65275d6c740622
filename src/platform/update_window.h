#pragma once
// The small progress window shown while a new version downloads. It only
// shows what it is told and reports what the user does; every decision lives
// with its caller. Everything runs on the thread that called
// run_update_window (the UI thread); the handlers are called there too.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellomi::platform {

inline constexpr int UPDATE_WINDOW_WIDTH = 560;
inline constexpr int UPDATE_WINDOW_HEIGHT = 258;
inline constexpr int UPDATE_TICK_MS = 150;
inline constexpr int UPDATE_TOPMOST_MS = 700;

// Colour of the status line: DATA while downloading, TEXT while installing,
// BAD after a failure.
enum class StatusTone { normal, strong, bad };

struct UpdateWindowSpec {
  std::string title;
  std::string heading;
  std::string version_line;  // "v{current} → v{target}"
  std::string reopen_note;   // shown on the version line, after it
  std::string status;
  std::string button;
  std::filesystem::path icon;  // empty or unreadable: the default icon
};

struct WindowPlace {
  int x = 0;
  int y = 0;
};

// Centred across, one third down, never off the top-left edge.
WindowPlace update_window_place(int screen_width, int screen_height);

// What the handlers may do with the window, on the UI thread while they run.
class UpdateWindowControl {
 public:
  virtual ~UpdateWindowControl() = default;
  // 0 hides the bar; values above 1 draw it full.
  virtual void set_fraction(double fraction) = 0;
  virtual void set_status(std::string const& text, StatusTone tone) = 0;
  // Draws what has changed now, before the handler returns.
  virtual void repaint() = 0;
  // No tick after this one.
  virtual void stop_ticking() = 0;
  // Destroys the window after the delay (0: once the handler has returned).
  virtual void close_after(int milliseconds) = 0;
};

struct UpdateWindowHandlers {
  std::function<void(UpdateWindowControl&)> on_shown;  // once, when the window is up
  std::function<void(UpdateWindowControl&)> on_tick;   // every UPDATE_TICK_MS until stop_ticking
  std::function<void(UpdateWindowControl&)> on_skip;   // the button or the close box; the window stays unless told
};

// Shows the window and runs its loop until it is destroyed. Throws
// RuntimeError when no window can be shown (no display).
void run_update_window(UpdateWindowSpec const& spec, UpdateWindowHandlers const& handlers);

// A standard information box above every other window, for the one-time
// notice of a new version; returns once it is closed. Throws RuntimeError
// when it cannot be shown.
void show_update_notice(std::string const& title, std::string const& text);

// What an open update window shows, read from the window itself, for tests
// and diagnostics. Any thread; nothing while no update window is open.
struct UpdateWindowView {
  std::string title;
  std::string heading;
  std::string version_line;
  std::string reopen_note;
  std::string status;
  StatusTone tone = StatusTone::normal;
  std::string button;
  double fraction = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool ticking = false;
  bool own_icon = false;  // the icon file was read; else the default icon
};
std::optional<UpdateWindowView> update_window_view();

// Presses the button, or the close box, of the open update window as a user
// would. Any thread; false when no update window is open.
bool press_update_window_button();
bool press_update_window_close_box();

}  // namespace vellomi::platform
