#pragma once
// The main window, its fallback and the desktop services the screen asks
// for through /api/fit, /api/pick, /api/open and /api/help.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/web_window.h"
#include "settings/program_settings.h"
#include "shell/browser_handoff.h"

namespace vellomi::server {
class RouteTable;
}

namespace vellomi::shell {

// The smallest size fit_window asks for. MIN_H is below the window's own
// minimum height (700) on purpose: the window keeps its minimum anyway.
inline constexpr int MIN_W = 820;
inline constexpr int MIN_H = 560;
// When the screen cannot be asked.
inline constexpr platform::WindowSize FALLBACK_WORK_AREA{3840, 2160};

// "{app_name} v{version}", for the main window and the fallback window.
std::string window_title();

// The "--pick-folder" mode: argv[2] initial folder, argv[3] result file.
int pick_folder_subcommand(int argc, char** argv);
// The "--pick-file" mode, the same for one file.
int pick_file_subcommand(int argc, char** argv);

// The program's main window and whether its page is in view: one per
// program, built by main and passed by reference to the window routes and
// the notices. Any thread.
class WindowHost {
 public:
  WindowHost() = default;
  WindowHost(WindowHost const&) = delete;
  WindowHost& operator=(WindowHost const&) = delete;

  // The main window, once (absent in browser mode).
  void set_window(std::shared_ptr<platform::WebWindow> window);
  std::shared_ptr<platform::WebWindow> current_window() const;

  // Whether a page of the program is in view, as the page last said through
  // POST /api/visibility; false until one says so (the browser may never
  // have shown it).
  void set_page_visible(bool visible) { page_visible_ = visible; }
  bool page_visible() const { return page_visible_; }

  // True when the user is looking at the program now: its window has the
  // focus or, in browser mode, its page is in view. Desktop notices wait for
  // this to be false.
  bool user_is_looking() const;

 private:
  mutable std::mutex mutex_;                     // guards window_
  std::shared_ptr<platform::WebWindow> window_;  // none in browser mode
  std::atomic<bool> page_visible_{false};
};

// Creates the main window for the page address, its web view's own data in
// `data_dir` (the program's data folder), stores it in `host`, calls
// on_closed when the user closes it, starts theme_titlebars and runs the UI
// loop until the window is gone. False when the web view cannot be used here
// (no display, the web view does not start): the caller falls back.
bool run_main_window(WindowHost& host, std::filesystem::path const& data_dir, std::string const& url,
                     std::function<void()> on_closed);

// Browser mode: opens the page address in the default browser through a
// private redirect page (the token never goes on a command line) and shows
// the small window until it is closed. "화면 열기" writes a new redirect page
// and opens it, so a closed tab can be had back. Throws when that window
// cannot be shown.
void run_fallback(std::string const& page_address);

// POST /api/fit, /api/pick, /api/pick-file, /api/open, /api/help and
// /api/visibility, files shown only from the download folder configured in
// `settings` (the program binds them with its jobs' folders).
void add_window_routes(server::RouteTable& table, WindowHost& host, settings::ProgramSettings& settings);

// Window frames follow the dark screen: here the toolkit's dark variant is
// asked for and the call returns at once (there is no caption to poll for).
void theme_titlebars(double seconds = 6.0);

// The small window of browser mode; the title falls back to app_name.
// on_open, when given, is its "화면 열기" (button, notification-area icon,
// a second start).
void fallback_window(std::string const& app_name, std::string const& url, std::string const& title,
                     std::function<void()> on_open = {});
std::string fallback_text(std::string const& app_name, std::string const& url);

inline constexpr char OPEN_PAGE_LABEL[] = "화면 열기";
inline constexpr char QUIT_LABEL[] = "끝내기";

// Opens the page in the default browser through a new redirect page, which
// replaces the one kept before. False when neither could be done.
class PageOpener {
 public:
  explicit PageOpener(std::string page_address) : address_(std::move(page_address)) {}
  bool open();

 private:
  std::string address_;
  std::mutex m_;  // guards page_
  std::optional<RedirectPage> page_;
};

// The primary monitor's work area of the window, else FALLBACK_WORK_AREA.
platform::WindowSize work_area_of(platform::WebWindow const* window);

// The size fit_window asks for: current plus the change, at most the work
// area, at least MIN_W x MIN_H (the floor wins on a screen smaller than it).
platform::WindowSize fit_size(platform::WindowSize current, long long dw, long long dh,
                              platform::WindowSize area);

// Resizes the host's main window by dw, dh within the screen; the reply record.
Json fit_window(WindowHost const& host, long long dw = 0, long long dh = 0);

}  // namespace vellomi::shell
