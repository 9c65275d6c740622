/*
 * Shows one web page in a GTK window and keeps the view on it, sending clicked outside links
 * elsewhere. create builds the widgets, connects the signal handlers and starts the load; run then
 * spins the main loop until the window is destroyed. Both must be called on the UI thread, while
 * the other calls that touch widgets hand a closure to ui::run or ui::post. Handlers, closures and
 * the WebWindow object share one State, whose null window pointer and gone flag tell each of them
 * that the window no longer exists.
 */
#include "platform/web_window.h"

#include <webkit2/webkit2.h>

#include <mutex>
#include <utility>

#include "core/errors.h"
#include "platform/navigation_policy.h"
#include "platform/posix/ui_gtk.h"
#include "platform/shell.h"

namespace vellomi::platform {

// Held by shared_ptr from the WebWindow, from the GTK window itself and from each closure handed
// to the UI thread, so it lives until the last of these lets go.
struct WebWindow::State {
  // UI thread only.
  GtkWidget* window = nullptr;
  // Set and cleared together with window; the view is a child of the window and goes with it.
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  bool started = false;  // the first page was committed
  bool failed = false;   // the web process died before that
  std::string app_address;  // the page it was opened on: its origin is the only one shown
  std::string base_title;

  // Atomic because closed() reads it without a lock or a thread check. Once true it stays true.
  std::atomic<bool> gone{false};
  std::mutex m;
  std::function<void()> on_closed;
};

namespace {

using State = WebWindow::State;
// Seconds, the same unit evaluate takes from its caller.
constexpr double CALL_TIMEOUT = 10.0;

// Runs inside gtk_widget_destroy, whether the user, close() or a dead web process caused it, so
// the pointers are already null when that call returns.
void on_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<State*>(data);
  s->window = nullptr;
  s->view = nullptr;
  // Set even when no loop exists yet: a window destroyed between create and run makes run skip its
  // loop, which nothing would be left to quit.
  s->gone = true;
  // The closed event runs once the loop has ended and the window is off the screen.
  if (s->loop) g_main_loop_quit(s->loop);
}

// Committed means content has begun to arrive, not that the page has finished loading. From then
// on a dying web process no longer closes the window.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<State*>(data)->started = true;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* s = static_cast<State*>(data);
  // Before the first page this means the web view cannot run here at all.
  if (!s->started && s->window) {
    // Has to come before the destroy, which quits the loop: run reads this flag to return false
    // and to leave out the closed handler.
    s->failed = true;
    gtk_widget_destroy(s->window);
  }
}

// Both conditions must hold: a script can start a navigation without the user, and a gesture can
// lead to something other than a link click.
bool user_clicked(WebKitNavigationAction* action) {
  return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
         webkit_navigation_action_is_user_gesture(action);
}

// Every load passes here: the app's page stays, a clicked web link goes to
// the default browser, anything else (a drop, a script, going back) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Returning TRUE on every path tells WebKit that the decision has been made here; FALSE would
  // let its default handling go ahead.
  auto* s = static_cast<State*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Something the view cannot show would become a download.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // The address belongs to the request, so it is copied below; a missing one is judged as an empty
  // string.
  char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string target = uri ? uri : "";
  auto choice = decide_navigation(s->app_address, target, user_clicked(action));
  // History holds nothing but earlier states of the one page.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD)
    choice = NavigationChoice::refuse;
  // No second window, not even of the app's page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && choice == NavigationChoice::stay)
    choice = NavigationChoice::refuse;
  // A clicked link that asks for a new window and was judged open_outside is untouched by the two
  // overrides above, so it still reaches the browser. The view itself must ignore the navigation
  // in that case, or the page would be replaced as well.
  switch (choice) {
    case NavigationChoice::stay:
      webkit_policy_decision_use(decision);
      break;
    case NavigationChoice::open_outside:
      webkit_policy_decision_ignore(decision);
      open_url(target);
      break;
    case NavigationChoice::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// Select all is handled after the switch, so every path returns a value while the switch still
// names each action.
WebKitContextMenuAction stock_action(EditAction action) {
  switch (action) {
    case EditAction::cut:
      return WEBKIT_CONTEXT_MENU_ACTION_CUT;
    case EditAction::copy:
      return WEBKIT_CONTEXT_MENU_ACTION_COPY;
    case EditAction::paste:
      return WEBKIT_CONTEXT_MENU_ACTION_PASTE;
    case EditAction::select_all:
      break;
  }
  return WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
}

// The web view's own menu offers going back, reloading and the inspector.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // The entries depend on whether the pointer is over an editable field and whether text is
  // selected. TRUE suppresses the menu when nothing applies; FALSE lets WebKit show the one
  // rebuilt here.
  auto entries = context_menu_entries(webkit_hit_test_result_context_is_editable(hit),
                                      webkit_hit_test_result_context_is_selection(hit));
  if (entries.empty()) return TRUE;
  webkit_context_menu_remove_all(menu);
  for (auto const& entry : entries)
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action_with_label(stock_action(entry.action), entry.label.c_str()));
  return FALSE;
}

// Called on each change of the page's title. The page may have none yet, which counts as empty,
// and the window title is always rebuilt from base_title, so page titles never pile up.
void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!s->window) return;
  char const* page = webkit_web_view_get_title(view);
  auto title = window_title_for(s->base_title, page ? page : "");
  gtk_window_set_title(GTK_WINDOW(s->window), title.c_str());
}

// Frees only the window's own shared_ptr; the State survives if a WebWindow or a pending closure
// still holds one.
void delete_state(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

// Colours both layers: the view before its page paints, and the window behind it. Text that GDK
// cannot parse changes neither, and is never put into the CSS rule.
void apply_background(GtkWidget* window, WebKitWebView* view, std::string const& colour) {
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window { background-color: " + colour + "; }";
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The caller owns the returned context. An empty data_dir names no directories and no cookie file,
// leaving both to WebKit; otherwise everything goes under its "webview" folder.
WebKitWebContext* make_context(std::filesystem::path const& data_dir) {
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir.empty()) {
    data = webkit_website_data_manager_new(nullptr);
  } else {
    auto base = data_dir / "webview";
    data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(), "base-cache-directory",
                                           (base / "cache").c_str(), nullptr);
    // Without a file, cookies would live only as long as the process.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 (base / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The sandbox has to be chosen before the context starts its first web process, hence here and
  // not after the view exists.
  if (web_sandbox_supported()) webkit_web_context_set_sandbox_enabled(context, TRUE);
  return context;
}

}  // namespace

bool web_sandbox_supported() {
  // Tested once per process, on the first call, which waits for the child to finish; later calls
  // return the same answer. A static local's initialisation also makes concurrent first callers
  // wait for that one result.
  static bool const supported = [] {
    gchar* bwrap = g_find_program_in_path("bwrap");
    gchar* truth = g_find_program_in_path("true");
    bool ok = false;
    if (bwrap && truth) {
      // The namespaces the web process sandbox asks for; where any of them is
      // refused a sandboxed start would take the whole program down.
      gchar const* argv[] = {bwrap,     "--unshare-all", "--die-with-parent", "--ro-bind", "/",   "/",
                             "--proc",  "/proc",         "--dev",             "/dev",      truth, nullptr};
      // Success needs two things: the spawn itself works and the child exits with 0. If bwrap
      // starts but is refused a namespace, it exits non-zero and ok stays false.
      gint status = -1;
      if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                       nullptr, nullptr, &status, nullptr))
        ok = g_spawn_check_wait_status(status, nullptr);
    }
    g_free(bwrap);
    g_free(truth);
    return ok;
  }();
  return supported;
}

WebWindow::WebWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebWindow::~WebWindow() = default;

std::shared_ptr<WebWindow> WebWindow::create(WebWindowOptions const& o) {
  if (!ui::init_once()) throw RuntimeError(ui::NO_DISPLAY);
  if (!ui::on_ui_thread()) throw RuntimeError("the window must be created on the UI thread");
  auto state = std::make_shared<State>();

  WebKitWebContext* context = make_context(o.data_dir);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  // The view holds its own reference to the context, so this one can go.
  g_object_unref(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  // Only GDK_HINT_MIN_SIZE is passed, so GTK ignores the other fields, left at zero.
  GdkGeometry hints{};
  hints.min_width = o.min_width;
  hints.min_height = o.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  apply_background(window, WEBKIT_WEB_VIEW(view), o.background);
  gtk_container_add(GTK_CONTAINER(window), view);

  state->window = window;
  state->view = WEBKIT_WEB_VIEW(view);
  state->app_address = o.url;
  state->base_title = o.title;
  // Gives the window its own share of the State, released through delete_state. The handlers below
  // get a bare pointer, which therefore stays valid even if the caller drops the WebWindow while
  // the window is open.
  g_object_set_data_full(G_OBJECT(window), "vellomi-state", new std::shared_ptr<State>(state), delete_state);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), state.get());
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), state.get());

  gtk_widget_show_all(window);
  // Comes after the handlers and app_address are in place, because this first load already passes
  // through on_decide_policy and is compared with that address.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), o.url.c_str());
  return std::shared_ptr<WebWindow>(new WebWindow(state));
}

void WebWindow::on_closed(std::function<void()> fn) {
  // The lock covers only the handler, which may be set from another thread than the one in run. A
  // new handler replaces the previous one.
  std::lock_guard lock(state_->m);
  state_->on_closed = std::move(fn);
}

bool WebWindow::run() {
  if (!ui::on_ui_thread()) throw RuntimeError("the window loop must run on the UI thread");
  if (!state_->gone) {
    state_->loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(state_->loop);
    g_main_loop_unref(state_->loop);
    // Cleared so that on_destroy cannot quit a loop that has been released.
    state_->loop = nullptr;
  }
  ui::flush();
  if (!state_->failed) {
    std::function<void()> fn;
    {
      std::lock_guard lock(state_->m);
      // Taken out under the lock but called after it is released, so the handler may itself call
      // on_closed without deadlock. The exchange leaves null behind, so a second run does not call
      // it again.
      fn = std::exchange(state_->on_closed, nullptr);
    }
    if (fn) {
      try {
        fn();
      } catch (...) {
        // The closed event is best effort.
      }
    }
  }
  return !state_->failed;
}

// The closure shares ownership of the result instead of pointing at a local, so one that runs
// after this call has given up still writes to live memory.
WindowSize WebWindow::size() const {
  auto s = state_;
  auto out = std::make_shared<WindowSize>();
  ui::run(
      [s, out](std::shared_ptr<ui::Call> const& call) {
        if (!s->window) return call->fail(ui::WINDOW_GONE);
        gtk_window_get_size(GTK_WINDOW(s->window), &out->width, &out->height);
        call->finish();
      },
      CALL_TIMEOUT, &s->gone);
  return *out;
}

void WebWindow::resize(int width, int height) {
  auto s = state_;
  ui::run(
      [s, width, height](std::shared_ptr<ui::Call> const& call) {
        if (!s->window) return call->fail(ui::WINDOW_GONE);
        gtk_window_resize(GTK_WINDOW(s->window), width, height);
        call->finish();
      },
      CALL_TIMEOUT, &s->gone);
}

WindowSize WebWindow::work_area() const {
  auto s = state_;
  auto out = std::make_shared<WindowSize>();
  ui::run(
      [s, out](std::shared_ptr<ui::Call> const& call) {
        if (!s->window) return call->fail(ui::WINDOW_GONE);
        GdkDisplay* display = gtk_widget_get_display(s->window);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // Some displays, Wayland ones among them, name no primary monitor; the first one then
        // stands in. The result describes that monitor, not necessarily the one the window is on.
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return call->fail("no monitor");
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        // An empty area is reported as a failure, so a caller never computes a window size from
        // zero.
        if (area.width <= 0 || area.height <= 0) return call->fail("empty work area");
        out->width = area.width;
        out->height = area.height;
        call->finish();
      },
      CALL_TIMEOUT, &s->gone);
  return *out;
}

std::string WebWindow::title() const {
  auto s = state_;
  return ui::run(
      [s](std::shared_ptr<ui::Call> const& call) {
        if (!s->window) return call->fail(ui::WINDOW_GONE);
        char const* title = gtk_window_get_title(GTK_WINDOW(s->window));
        call->finish(title ? title : "");
      },
      CALL_TIMEOUT, &s->gone);
}

// The answer travels as text, "1" or "0", since ui::run returns a string. A closed window counts
// as not focused, and so does any failure of the call; nothing is thrown.
bool WebWindow::focused() const {
  auto s = state_;
  try {
    return ui::run(
               [s](std::shared_ptr<ui::Call> const& call) {
                 call->finish(s->window && gtk_window_is_active(GTK_WINDOW(s->window)) ? "1" : "0");
               },
               CALL_TIMEOUT, &s->gone) == "1";
  } catch (...) {
    return false;
  }
}

// The closure only starts the script; the call is finished later, from the callback, so the UI
// thread is not blocked meanwhile. No cancellable is passed, so nothing here stops a script once
// started.
std::string WebWindow::evaluate(std::string const& script, double timeout_seconds) const {
  auto s = state_;
  return ui::run(
      [s, script](std::shared_ptr<ui::Call> const& call) {
        if (!s->view) return call->fail(ui::WINDOW_GONE);
        // A C callback carries just one raw pointer, so the shared_ptr is put on the heap to keep
        // the call alive until the script ends.
        auto* held = new std::shared_ptr<ui::Call>(call);
        webkit_web_view_evaluate_javascript(
            s->view, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              // Takes that heap copy back, so it is freed on the failure path as well as on
              // success.
              std::unique_ptr<std::shared_ptr<ui::Call>> held(static_cast<std::shared_ptr<ui::Call>*>(data));
              GError* error = nullptr;
              JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (!value) {
                (*held)->fail(error ? error->message : "script failed");
                if (error) g_error_free(error);
                return;
              }
              // Converted as JavaScript's String() would: 1 + 1 gives "2", no value gives
              // "undefined" and a plain object gives "[object Object]". A script that wants
              // structure back has to return JSON text.
              gchar* text = jsc_value_to_string(value);
              (*held)->finish(text ? text : "");
              g_free(text);
              g_object_unref(value);
            },
            held);
      },
      timeout_seconds, &s->gone);
}

void WebWindow::close() {
  auto s = state_;
  ui::post([s](std::shared_ptr<ui::Call> const& call) {
    // Destroying runs on_destroy, which ends the loop in run. A repeated close finds a null window
    // and only finishes its call.
    if (s->window) gtk_widget_destroy(s->window);
    call->finish();
  });
}

// Needs no trip to the UI thread. It can turn true before the closed handler has run, since the
// flag is set while the window is being destroyed.
bool WebWindow::closed() const { return state_->gone; }

}  // namespace vellomi::platform
