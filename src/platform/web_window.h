#pragma once
// The main window: a native window hosting a web view that shows the local
// page and never leaves it (navigation_policy.h). It is created and run on
// the UI thread; size, resize, work_area, title, focused, evaluate and close
// may be called from any thread (they hand the work to the UI thread and
// wait for it).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vellomi::platform {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(WindowSize const&) const = default;
};

struct WebWindowOptions {
  std::string title;
  std::string url;
  int width = 1000;
  int height = 880;
  int min_width = 820;
  int min_height = 700;
  std::string background = "#0c0c0e";  // shown until the page paints
  // Browsing data (cookies, local storage, cache) is kept here between runs.
  std::filesystem::path data_dir;
};

class WebWindow {
 public:
  // Creates and shows the window and starts loading the page. Call on the UI
  // thread after ui_available() succeeded; throws RuntimeError otherwise.
  static std::shared_ptr<WebWindow> create(WebWindowOptions const& options);

  ~WebWindow();
  WebWindow(WebWindow const&) = delete;
  WebWindow& operator=(WebWindow const&) = delete;

  // Called once on the UI thread when the window was closed (not when the
  // web view failed to start), from run() once the window is off the screen.
  void on_closed(std::function<void()> fn);

  // Runs the UI loop until the window is gone. False when the web view could
  // not start (its process died before the first page was shown).
  bool run();

  // The current size (as resize() takes it). Throws RuntimeError (with the reason) when the
  // window is gone or the UI thread does not answer.
  WindowSize size() const;
  // Asks for a new size; the window keeps its own minimum.
  void resize(int width, int height);
  // The primary monitor's work area; throws like size().
  WindowSize work_area() const;
  // The title the window shows now: the options' title, or the page's own
  // while it holds that title (see window_title_for). Throws like size().
  std::string title() const;
  // True while the window has the keyboard focus (the user is looking at
  // it); false when another window has it or it is gone.
  bool focused() const;
  // Runs a script in the page and returns its result as text.
  std::string evaluate(std::string const& script, double timeout_seconds = 30) const;
  // Closes the window as if the user had (the closed event runs).
  void close();
  bool closed() const;

  struct State;

 private:
  explicit WebWindow(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// True when the web process sandbox can run on this system (a namespace
// probe succeeds); the window then turns it on.
bool web_sandbox_supported();

}  // namespace vellomi::platform
