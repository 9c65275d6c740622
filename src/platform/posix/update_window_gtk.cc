/*
 * Shows the update window with GTK, runs its loop until the window is destroyed, and lets other
 * threads read or press it. run_update_window() keeps the window object on its stack while signals
 * and timers call static functions that receive that object and pass control to the caller's
 * handlers. Destruction is the single way out: on_destroy() clears the timers and quits the loop.
 * Other threads go through with_open_window(), which posts to the UI thread and uses g_open there,
 * while g_gone tells waiters to stop.
 */
#include "platform/update_window.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/errors.h"
#include "platform/posix/ui_gtk.h"

namespace vellomi::platform {
namespace {

// Also the id in the CSS selectors below; changing just one of the two loses the styling.
constexpr char WINDOW_NAME[] = "vellomi-update";
constexpr char NOT_OPEN[] = "업데이트 창이 열려 있지 않습니다.";

constexpr char CSS[] = R"css(
#vellomi-update { background-color: #04060A; }
#vellomi-update label { text-shadow: none; }
#vellomi-update .heading { color: #F4F7FA; font-family: "맑은 고딕", sans-serif; font-size: 13pt; font-weight: bold; }
#vellomi-update .version { color: #8FB6C9; font-family: "Consolas", monospace; font-size: 11pt; }
#vellomi-update .note { color: #C3CEDA; font-family: "맑은 고딕", sans-serif; font-size: 10pt; }
#vellomi-update .status { color: #8FB6C9; font-family: "Consolas", monospace; font-size: 10pt; }
#vellomi-update .status.strong { color: #F4F7FA; }
#vellomi-update .status.bad { color: #FFB3AE; }
#vellomi-update frame > border { border: 1px solid #1B2230; border-radius: 0; box-shadow: none; }
#vellomi-update button { background: #151B26; color: #C3CEDA; border: none; border-radius: 0; box-shadow: none;
  outline: none; padding: 8px 18px; min-height: 0; min-width: 0; text-shadow: none; -gtk-icon-shadow: none;
  font-family: "맑은 고딕", sans-serif; font-size: 10pt; }
#vellomi-update button label { color: #C3CEDA; }
#vellomi-update button:hover { background: #151B26; }
#vellomi-update button:active { background: #1B2230; }
#vellomi-update button:active label { color: #F4F7FA; }
)css";

struct Colour {
  double r, g, b;
};
// Splits 0xRRGGBB into cairo's 0 to 1 range: 0x2563EB gives 37, 99 and 235 over 255, about 0.145,
// 0.388 and 0.922.
constexpr Colour rgb(unsigned hex) {
  return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
}
constexpr Colour PANEL = rgb(0x0F1420);
constexpr Colour LINE = rgb(0x1B2230);
constexpr Colour FILL = rgb(0x2563EB);
constexpr Colour HAIR = rgb(0xA9B7CC);

void paint(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

class GtkUpdateWindow;
// The open window; touched only on the UI thread.
GtkUpdateWindow* g_open = nullptr;
// Set while no window is open, so a waiter from another thread gives up.
std::atomic<bool> g_gone{true};

// An id of 0 means no source. Clearing it keeps a second call from removing a source that is
// already gone.
void remove_source(guint& id) {
  if (id) g_source_remove(id);
  id = 0;
}

// Widget pointers are borrowed from the window's tree. A null window_ means the window was
// destroyed; heading_, version_, note_ and button_ are not reset then, so they may be used only
// while window_ is set.
class GtkUpdateWindow final : public UpdateWindowControl {
 public:
  GtkUpdateWindow(UpdateWindowSpec const& spec, UpdateWindowHandlers const& handlers)
      : spec_(spec), handlers_(handlers) {}

  void set_fraction(double fraction) override {
    // Values above 1 are kept for view() and cut only when the bar is drawn.
    fraction_ = std::max(0.0, fraction);
    if (track_) gtk_widget_queue_draw(track_);
  }

  void set_status(std::string const& text, StatusTone tone) override {
    status_text_ = text;
    tone_ = tone;
    if (!status_) return;
    gtk_label_set_text(GTK_LABEL(status_), text.c_str());
    GtkStyleContext* style = gtk_widget_get_style_context(status_);
    // The two classes exclude each other, so both go before the one for the new tone is added; a
    // normal tone adds none.
    gtk_style_context_remove_class(style, "strong");
    gtk_style_context_remove_class(style, "bad");
    if (tone == StatusTone::strong) gtk_style_context_add_class(style, "strong");
    if (tone == StatusTone::bad) gtk_style_context_add_class(style, "bad");
  }

  void repaint() override {
    // Lets a handler show its changes during long work. Pending events are handled inside this
    // call, so clicks may reach their handlers before it returns.
    if (window_) ui::flush();
  }

  void stop_ticking() override {
    // During a tick only this flag changes; tick() sees it on return and clears the id.
    ticking_ = false;
    // Inside the tick the source ends by its return value.
    if (!in_tick_) remove_source(tick_id_);
  }

  void close_after(int milliseconds) override {
    // The first request stands: while one close is pending, later ones are ignored. Even a delay
    // of 0 closes from the loop and not inside this call, so the handler can finish with the
    // window still there.
    if (!window_ || close_id_) return;
    close_id_ = g_timeout_add(static_cast<guint>(std::max(0, milliseconds)), close_now, this);
  }

  // Blocks until the window is destroyed. The loop object exists before on_shown runs, and window_
  // is tested after it, because that handler may already have destroyed the window.
  void run() {
    build();
    g_open = this;
    g_gone = false;
    loop_ = g_main_loop_new(nullptr, FALSE);
    call(handlers_.on_shown);
    if (window_ && handlers_.on_tick) {
      ticking_ = true;
      tick_id_ = g_timeout_add(UPDATE_TICK_MS, tick, this);
    }
    // Quitting a loop that has not started has no lasting effect, so a window destroyed during
    // on_shown must skip the loop or it would never end.
    if (window_) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    ui::flush();
    // Back on plain C++ frames, a handler's exception can now reach the caller.
    if (failure_) std::rethrow_exception(failure_);
  }

  // Needs an open window and the UI thread. Texts and geometry are read from the widgets, so they
  // show what the window really holds; tone, fraction and ticking come from the fields.
  UpdateWindowView view() const {
    UpdateWindowView v;
    v.title = gtk_window_get_title(GTK_WINDOW(window_));
    v.heading = gtk_label_get_text(GTK_LABEL(heading_));
    v.version_line = gtk_label_get_text(GTK_LABEL(version_));
    v.reopen_note = gtk_label_get_text(GTK_LABEL(note_));
    v.status = gtk_label_get_text(GTK_LABEL(status_));
    v.tone = tone_;
    v.button = gtk_button_get_label(GTK_BUTTON(button_));
    v.fraction = fraction_;
    gtk_window_get_position(GTK_WINDOW(window_), &v.x, &v.y);
    gtk_window_get_size(GTK_WINDOW(window_), &v.width, &v.height);
    v.resizable = gtk_window_get_resizable(GTK_WINDOW(window_));
    v.ticking = ticking_;
    v.own_icon = gtk_window_get_icon(GTK_WINDOW(window_)) != nullptr;
    return v;
  }

  // Emits the signal in place, so on_clicked() has run when this returns.
  void press_button() { gtk_button_clicked(GTK_BUTTON(button_)); }
  // GTK may deliver the delete event later from the loop, so on_delete() need not have run yet.
  void press_close_box() { gtk_window_close(GTK_WINDOW(window_)); }

 private:
  static GtkWidget* label(char const* text, char const* css_class) {
    GtkWidget* l = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(l), css_class);
    return l;
  }

  static void add_css_once() {
    // The provider is attached to the screen and not to one window, so a later window finds it
    // already there.
    static bool added = false;
    if (added) return;
    added = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, CSS, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference.
    g_object_unref(css);
  }

  void build() {
    add_css_once();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, WINDOW_NAME);
    gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), UPDATE_WINDOW_WIDTH, UPDATE_WINDOW_HEIGHT);
    gtk_widget_set_size_request(window_, UPDATE_WINDOW_WIDTH, UPDATE_WINDOW_HEIGHT);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    if (!spec_.icon.empty()) gtk_window_set_icon_from_file(GTK_WINDOW(window_), spec_.icon.c_str(), nullptr);
    // Placed before it is shown, so that it does not appear elsewhere first and jump.
    place();

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_start(column, 24);
    gtk_widget_set_margin_end(column, 24);
    gtk_widget_set_margin_top(column, 20);
    gtk_widget_set_margin_bottom(column, 18);

    heading_ = label(spec_.heading.c_str(), "heading");
    gtk_box_pack_start(GTK_BOX(column), heading_, FALSE, FALSE, 0);

    GtkWidget* hair = gtk_drawing_area_new();
    // A width of -1 leaves it to the layout; only the height of 1 is fixed.
    gtk_widget_set_size_request(hair, -1, 1);
    gtk_widget_set_margin_top(hair, 14);
    g_signal_connect(hair, "draw", G_CALLBACK(draw_hair), nullptr);
    gtk_box_pack_start(GTK_BOX(column), hair, FALSE, FALSE, 0);

    GtkWidget* version_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_top(version_row, 16);
    version_ = label(spec_.version_line.c_str(), "version");
    note_ = label(spec_.reopen_note.c_str(), "note");
    // The two labels use different fonts and sizes; baseline alignment makes them read as one
    // line.
    gtk_widget_set_valign(version_, GTK_ALIGN_BASELINE);
    gtk_widget_set_valign(note_, GTK_ALIGN_BASELINE);
    gtk_box_pack_start(GTK_BOX(version_row), version_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(version_row), note_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), version_row, FALSE, FALSE, 0);

    track_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(track_, -1, 10);
    gtk_widget_set_margin_top(track_, 16);
    gtk_widget_set_margin_bottom(track_, 10);
    g_signal_connect(track_, "draw", G_CALLBACK(draw_track), this);
    gtk_box_pack_start(GTK_BOX(column), track_, FALSE, FALSE, 0);

    status_ = label("", "status");
    // Goes through the same path as later changes, so text, style and tone_ agree from the start;
    // status_ must already be set.
    set_status(spec_.status, StatusTone::normal);
    gtk_box_pack_start(GTK_BOX(column), status_, FALSE, FALSE, 0);

    // The frame carries the visible border, since the CSS removes the button's own.
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    button_ = gtk_button_new_with_label(spec_.button.c_str());
    gtk_button_set_relief(GTK_BUTTON(button_), GTK_RELIEF_NONE);
    // Keeps keyboard focus off the button, so Space cannot press it by accident of focus.
    gtk_widget_set_can_focus(button_, FALSE);
    gtk_container_add(GTK_CONTAINER(frame), button_);
    gtk_widget_set_halign(frame, GTK_ALIGN_END);
    gtk_widget_set_margin_top(frame, 16);
    gtk_box_pack_start(GTK_BOX(column), frame, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);

    // The callbacks hold a raw pointer to this object. It outlives the window, because run()
    // leaves its loop only after on_destroy() has quit it.
    g_signal_connect(button_, "clicked", G_CALLBACK(on_clicked), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_widget_show_all(window_);
    // The button's event window exists only once the widget is realized, hence after show_all.
    // Setting the cursor there limits the hand to the button.
    if (GdkWindow* input = gtk_button_get_event_window(GTK_BUTTON(button_))) {
      GdkCursor* hand = gdk_cursor_new_from_name(gtk_widget_get_display(window_), "pointer");
      if (hand) {
        gdk_window_set_cursor(input, hand);
        g_object_unref(hand);
      }
    }
    gtk_window_present(GTK_WINDOW(window_));
    // In front once, then an ordinary window again.
    release_id_ = g_timeout_add(UPDATE_TOPMOST_MS, release_keep_above, this);
  }

  void place() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkScreen* screen = gtk_window_get_screen(GTK_WINDOW(window_));
    int const w = screen ? gdk_screen_get_width(screen) : 0;
    int const h = screen ? gdk_screen_get_height(screen) : 0;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (w <= 0 || h <= 0) return;  // only the size, then
    WindowPlace const at = update_window_place(w, h);
    gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
  }

  // The handlers are run through here so that their exceptions do not unwind through GTK's C code.
  // Once one has failed, no further handler runs.
  template <class Handler>
  void call(Handler const& handler) {
    if (!handler || failure_) return;
    try {
      handler(*this);
    } catch (...) {
      // The caller learns of it when the loop has ended.
      failure_ = std::current_exception();
      // Leads to on_destroy(), which quits the loop and so lets run() rethrow the failure.
      if (window_) gtk_widget_destroy(window_);
    }
  }

  static gboolean draw_hair(GtkWidget* w, cairo_t* cr, gpointer) {
    paint(cr, HAIR);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(w), 1);
    cairo_fill(cr);
    return TRUE;
  }

  static gboolean draw_track(GtkWidget* w, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkUpdateWindow*>(data);
    int const width = std::max(1, gtk_widget_get_allocated_width(w));
    int const height = gtk_widget_get_allocated_height(w);
    paint(cr, PANEL);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    if (self->fraction_ > 0) {
      paint(cr, FILL);
      // With a width of 400, a fraction of 0.25 fills 100 units and 1.3 is cut to the full 400.
      cairo_rectangle(cr, 0, 0, width * std::min(1.0, self->fraction_), 12);
      cairo_fill(cr);
    }
    paint(cr, LINE);
    cairo_set_line_width(cr, 1);
    // The half-unit offset centres the line on whole pixels and keeps it sharp: at width 400 it
    // runs from 0.5 to 399.5. Drawn last, it lies over the fill.
    cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
    cairo_stroke(cr);
    return TRUE;
  }

  static void on_clicked(GtkButton*, gpointer data) {
    auto* self = static_cast<GtkUpdateWindow*>(data);
    self->call(self->handlers_.on_skip);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkUpdateWindow*>(data);
    // The close box counts as the skip button; returning TRUE keeps GTK from destroying the window
    // by itself.
    self->call(self->handlers_.on_skip);
    return TRUE;  // the handler decides whether the window goes
  }

  // Reached however the window ends, whether by close_now() or by a failed handler. The remaining
  // timers carry a pointer to this object, so they must be gone before run() returns.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkUpdateWindow*>(data);
    self->window_ = nullptr;
    // A handler that caused the destruction may still call set_fraction() or set_status(), which
    // test these pointers.
    self->track_ = self->status_ = nullptr;
    remove_source(self->release_id_);
    remove_source(self->close_id_);
    self->ticking_ = false;
    // In a tick the source is still running; tick() ends it by its return value.
    if (!self->in_tick_) remove_source(self->tick_id_);
    if (g_open == self) g_open = nullptr;
    // Releases threads waiting in ui::wait(), whose queued call may no longer be served.
    g_gone = true;
    if (self->loop_) g_main_loop_quit(self->loop_);
  }

  static gboolean tick(gpointer data) {
    auto* self = static_cast<GtkUpdateWindow*>(data);
    // Tells stop_ticking() and on_destroy() to leave the source alone while the handler is on the
    // stack.
    self->in_tick_ = true;
    self->call(self->handlers_.on_tick);
    self->in_tick_ = false;
    if (self->ticking_) return G_SOURCE_CONTINUE;
    // The source ends with this return, so the id must not be left for remove_source() to find.
    self->tick_id_ = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean release_keep_above(gpointer data) {
    auto* self = static_cast<GtkUpdateWindow*>(data);
    self->release_id_ = 0;
    if (self->window_) gtk_window_set_keep_above(GTK_WINDOW(self->window_), FALSE);
    return G_SOURCE_REMOVE;
  }

  static gboolean close_now(gpointer data) {
    auto* self = static_cast<GtkUpdateWindow*>(data);
    // Cleared before the destroy, because on_destroy() would otherwise remove the very source that
    // is running.
    self->close_id_ = 0;
    if (self->window_) gtk_widget_destroy(self->window_);
    return G_SOURCE_REMOVE;
  }

  UpdateWindowSpec spec_;
  UpdateWindowHandlers handlers_;
  GtkWidget* window_ = nullptr;
  GtkWidget* heading_ = nullptr;
  GtkWidget* version_ = nullptr;
  GtkWidget* note_ = nullptr;
  GtkWidget* track_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* button_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint tick_id_ = 0;
  guint release_id_ = 0;
  guint close_id_ = 0;
  // Says whether ticks are wanted, while in_tick_ says whether one is being handled right now.
  bool ticking_ = false;
  bool in_tick_ = false;
  double fraction_ = 0;
  std::string status_text_;
  StatusTone tone_ = StatusTone::normal;
  // The first exception from a handler, held until run() rethrows it.
  std::exception_ptr failure_;
};

// Runs `use` on the open window on the UI thread and waits for it.
template <class Use>
bool with_open_window(Use use) {
  // Refuses early when there is nothing to ask. False also covers a window that closes meanwhile,
  // a timeout of 10 seconds and an exception from `use`. After a timeout the posted call may still
  // run, so `use` is copied and must not refer to the caller's locals.
  if (!ui::ready() || g_gone) return false;
  try {
    ui::run(
        [use](std::shared_ptr<ui::Call> const& call) {
          // Tested again on the UI thread, as the window may have closed since the check of
          // g_gone.
          if (!g_open) return call->fail(NOT_OPEN);
          use(*g_open);
          call->finish();
        },
        10, &g_gone);
    return true;
  } catch (std::exception const&) {
    return false;
  }
}

}  // namespace

// The first thread to get here starts GTK and becomes the UI thread, unless init_once() ran
// earlier. The call returns after the window has gone and passes on an exception from a handler.
void run_update_window(UpdateWindowSpec const& spec, UpdateWindowHandlers const& handlers) {
  if (!ui::init_once()) throw RuntimeError(ui::NO_DISPLAY);
  GtkUpdateWindow window(spec, handlers);
  window.run();
}

void show_update_notice(std::string const& title, std::string const& text) {
  if (!ui::init_once()) throw RuntimeError(ui::NO_DISPLAY);
  // The "%s" format keeps percent signs in the text from being read as conversions.
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  // Runs its own loop until the user answers; the dialog survives that and is destroyed below. The
  // flush then takes it off the screen even if no loop follows.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  ui::flush();
}

std::optional<UpdateWindowView> update_window_view() {
  // Shared: a call that runs after the wait gave up still has somewhere to write.
  auto seen = std::make_shared<std::optional<UpdateWindowView>>();
  if (!with_open_window([seen](GtkUpdateWindow& w) { *seen = w.view(); })) return std::nullopt;
  return *seen;
}

bool press_update_window_button() {
  // True means the click was delivered, not that the window closed; that is up to on_skip.
  return with_open_window([](GtkUpdateWindow& w) { w.press_button(); });
}

bool press_update_window_close_box() {
  // True means just that the close was requested; on_skip may run afterwards.
  return with_open_window([](GtkUpdateWindow& w) { w.press_close_box(); });
}

}  // namespace vellomi::platform
