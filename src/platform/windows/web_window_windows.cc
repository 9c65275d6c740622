#include "platform/web_window.h"

#include "core/errors.h"

namespace vellomi::platform {

// The WebView2 host goes here once its SDK is part of the build. Until then
// create() refuses, and the program shows the screen in the default browser
// with the small window of dialogs.h, as it does when the runtime is missing.
// The host's NavigationStarting, NewWindowRequested and ContextMenuRequested
// handlers are to follow decide_navigation and context_menu_entries
// (navigation_policy.h) and its title window_title_for, as the GTK window does.
struct WebWindow::State {};

std::shared_ptr<WebWindow> WebWindow::create(WebWindowOptions const&) {
  throw RuntimeError("this build has no WebView2 host");
}

WebWindow::WebWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
WebWindow::~WebWindow() = default;
void WebWindow::on_closed(std::function<void()>) {}
bool WebWindow::run() { return false; }
WindowSize WebWindow::size() const { throw RuntimeError("no window"); }
void WebWindow::resize(int, int) {}
WindowSize WebWindow::work_area() const { throw RuntimeError("no window"); }
std::string WebWindow::title() const { throw RuntimeError("no window"); }
bool WebWindow::focused() const { return false; }
std::string WebWindow::evaluate(std::string const&, double) const { throw RuntimeError("no window"); }
void WebWindow::close() {}
bool WebWindow::closed() const { return true; }

bool web_sandbox_supported() { return false; }

}  // namespace vellomi::platform
