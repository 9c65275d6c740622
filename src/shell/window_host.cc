/*
 * Puts the program's page on screen, either in its own web view or in the user's browser beside a
 * small window. run_main_window creates the web view, fits it to the screen, publishes it in the
 * WindowHost and runs it; when it returns false, the caller turns to run_fallback. The WindowHost
 * keeps the window behind a mutex, and fit_window and user_is_looking work on a shared copy of the
 * pointer taken from it.
 */
#include "shell/window_host.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "core/app.h"
#include "core/errors.h"
#include "platform/dialogs.h"
#include "platform/shell.h"
#include "shell/browser_handoff.h"
#include "shell/desktop_routes.h"

namespace vellomi::shell {

std::string window_title() { return std::string(APP_NAME) + " v" + APP_VERSION; }

// A null window stands for browser mode: fit_window then answers with an error and user_is_looking
// relies on the page's visibility.
void WindowHost::set_window(std::shared_ptr<platform::WebWindow> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

// Returns a shared owner, so the window object stays alive while the caller uses it even if
// set_window replaces it, and the mutex is not held during window calls.
std::shared_ptr<platform::WebWindow> WindowHost::current_window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

bool WindowHost::user_is_looking() const {
  auto window = current_window();
  if (!window) return page_visible();
  // A closed window counts as being looked at, so no notices are raised while the program shuts
  // down.
  return window->closed() || window->focused();
}

// Runs as a thread's function, so an exception must not leave it; the theme is optional.
void theme_titlebars(double) {
  try {
    platform::prefer_dark_theme();
  } catch (...) {
  }
}

// False means that no window was shown, whether there is no display, creation failed or the web
// view did not start; it does not report an error after a normal run.
bool run_main_window(WindowHost& host, std::filesystem::path const& data_dir, std::string const& url,
                     std::function<void()> on_closed) {
  if (!platform::ui_available()) return false;
  std::shared_ptr<platform::WebWindow> window;
  try {
    platform::WebWindowOptions options;
    options.title = window_title();
    options.url = url;
    options.width = 1000;
    options.height = 880;
    options.min_width = 820;
    options.min_height = 700;
    options.background = "#0c0c0e";
    options.data_dir = data_dir;
    window = platform::WebWindow::create(options);
  } catch (...) {
    return false;
  }
  // A small screen (1366 × 768) gets a window within its work area.
  try {
    platform::WindowSize const opened = window->size();
    // With zero deltas fit_size only clamps: on a work area 728 high, the height of 880 becomes
    // 728, provided MIN_H is not larger.
    platform::WindowSize const fitted = fit_size(opened, 0, 0, work_area_of(window.get()));
    if (fitted != opened) window->resize(fitted.width, fitted.height);
  } catch (...) {
  }
  // Published before run(), so requests from the page can already find the window.
  host.set_window(window);
  window->on_closed(std::move(on_closed));
  std::thread theming(theme_titlebars, 6.0);
  bool shown = window->run();
  theming.join();
  // A web view that never started leaves browser mode, where /api/fit has no window.
  if (!shown) host.set_window(nullptr);
  return shown;
}

std::string fallback_text(std::string const& app_name, std::string const& url) {
  return app_name + " 화면을 웹브라우저로 열었습니다.\n주소: " + url + "\n\n이 창을 닫으면 프로그램이 종료됩니다.";
}

void fallback_window(std::string const& app_name, std::string const& url, std::string const& title,
                     std::function<void()> on_open) {
  platform::SmallWindow spec;
  spec.title = title.empty() ? app_name : title;
  spec.text = fallback_text(app_name, url);
  spec.button_label = QUIT_LABEL;
  spec.width = 380;
  spec.height = 150;
  spec.topmost_ms = 600;
  // Without a callback the window has only its quit button: the open button and the tray texts are
  // set together or not at all.
  if (on_open) {
    spec.open_label = OPEN_PAGE_LABEL;
    spec.on_open = std::move(on_open);
    spec.tray_tip = title.empty() ? app_name : title;
    spec.tray_quit_label = QUIT_LABEL;
  }
  platform::run_small_window(spec);
}

// Called at the start and again from the small window's button. The lock makes overlapping calls
// take turns, so one cannot replace page_ while another is opening its file.
bool PageOpener::open() {
  std::lock_guard lock(m_);
  try {
    // The page before this one was read when it was opened; only the newest is kept.
    page_.reset();
    page_.emplace(address_);
    return platform::open_path(page_->file());
  } catch (...) {
    return false;
  }
}

void run_fallback(std::string const& page_address) {
  // Starts the toolkit on this thread first, so the dark variant applies to the small window.
  platform::ui_available();
  // Without a private page the user opens the printed address by hand.
  PageOpener opener(page_address);
  opener.open();
  // The token stays out of sight; the address alone says where the page is.
  std::string shown = page_address.substr(0, page_address.find('#'));
  std::thread theming(theme_titlebars, 6.0);
  try {
    fallback_window(APP_NAME, shown, window_title(), [&opener] { opener.open(); });
  } catch (...) {
    // The thread must be joined before the exception goes on, since destroying a joinable thread
    // terminates the process.
    theming.join();
    throw;
  }
  theming.join();
}

// A missing window or a failed query gives a fixed area, so fit_size always has an upper bound.
platform::WindowSize work_area_of(platform::WebWindow const* window) {
  if (!window) return FALLBACK_WORK_AREA;
  try {
    return window->work_area();
  } catch (...) {
    return FALLBACK_WORK_AREA;
  }
}

// Clamps each side on its own. A width of 1000 with a delta of 200 in an area 1100 wide gives
// 1100. The minimum is applied last, so it wins when the area is smaller than MIN_W or MIN_H.
platform::WindowSize fit_size(platform::WindowSize current, long long dw, long long dh,
                              platform::WindowSize area) {
  auto one = [](long long now, long long delta, long long most, long long least) {
    return static_cast<int>(std::max(least, std::min(now + delta, most)));
  };
  return {one(current.width, dw, area.width, MIN_W), one(current.height, dh, area.height, MIN_H)};
}

Json fit_window(WindowHost const& host, long long dw, long long dh) {
  auto window = host.current_window();
  if (!window) return Json{{"ok", false}, {"error", NO_WINDOW_TEXT}};
  platform::WindowSize now;
  try {
    now = window->size();
  } catch (std::exception const& e) {
    return Json{{"ok", false}, {"error", std::string("창 크기를 못 읽었습니다: ") + e.what()}};
  }
  auto wanted = fit_size(now, dw, dh, work_area_of(window.get()));
  // An unchanged size skips the resize and is reported with `changed` false, for example when the
  // window already fills the work area.
  if (wanted == now) return Json{{"ok", true}, {"changed", false}, {"w", now.width}, {"h", now.height}};
  try {
    window->resize(wanted.width, wanted.height);
  } catch (std::exception const& e) {
    return Json{{"ok", false}, {"error", std::string("창 크기를 못 바꿨습니다: ") + e.what()}};
  }
  // Reports the size that was asked for; the window is not measured again.
  return Json{{"ok", true}, {"changed", true}, {"w", wanted.width}, {"h", wanted.height}};
}

}  // namespace vellomi::shell
