#pragma once
// The small native windows: the toolkit's start, information boxes, the
// folder and file choosers and the small window that keeps the program alive while the
// browser shows the screen. Call everything here on the thread that runs the
// windows (the one that called ui_available()), except prefer_dark_theme().
#include <functional>
#include <optional>
#include <string>

namespace vellomi::platform {

inline constexpr char NO_DISPLAY_TEXT[] = "화면(디스플레이)을 열 수 없습니다.";

// Starts the window toolkit once on the calling thread, which becomes the UI
// thread. False when there is no display to show windows on.
bool ui_available();

// Asks the toolkit for its dark variant so window frames match the dark
// screen. Any thread; does nothing before ui_available() has succeeded.
void prefer_dark_theme();

// An information box with one OK button; waits until it is closed. Without a
// display the text goes to standard error instead. Never throws.
void show_info_box(std::string const& title, std::string const& text);

// A folder chooser starting in `initial` (the toolkit's default when empty or
// missing). The chosen folder, or nothing when cancelled. Throws
// RuntimeError when no display is available.
std::optional<std::string> choose_folder(std::string const& title, std::string const& initial);

// A chooser of one existing file. `initial` is a file (shown selected) or a
// folder to start in; the toolkit's default when empty or missing. The chosen
// file, or nothing when cancelled. Throws RuntimeError when no display is
// available.
std::optional<std::string> choose_file(std::string const& title, std::string const& initial);

struct SmallWindow {
  std::string title;
  std::string text;          // one centred label
  std::string button_label;  // the button under it closes the window
  int width = 380;
  int height = 150;
  int topmost_ms = 600;      // kept above other windows this long, then released
  // The way back to the page (Windows): a second button with this label,
  // the notification-area icon's first item and a second start of the
  // program (instance_lock.h) all run on_open on the UI thread. None when the
  // label is empty; the GTK window keeps its one button.
  std::string open_label;
  std::function<void()> on_open;
  // The notification-area icon (Windows): its tip, and the item that ends
  // the program as the button does. No icon when the tip is empty.
  std::string tray_tip;
  std::string tray_quit_label;
};

// Shows the window and returns when the user has closed it, pressed its
// button, chosen the icon's quit item or another program asked it to close.
// Throws RuntimeError when no display is available.
void run_small_window(SmallWindow const& spec);

}  // namespace vellomi::platform
