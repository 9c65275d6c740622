/*
 * Shows message boxes, file and folder choosers and a one-button window, and waits in each until
 * the user has answered. The choosers and run_small_window start with require_ui, which throws
 * when the UI cannot be set up, while show_info_box falls back to standard error and lets no
 * exception out. The dialogs wait in GTK's own nested loop; run_small_window runs a GMainLoop that
 * ends when its window is destroyed.
 */
#include "platform/dialogs.h"

#include <cstdio>
#include <iostream>

#include "core/errors.h"
#include "platform/posix/ui_gtk.h"

namespace vellomi::platform {
namespace {

// Turns a failed UI start into an exception, so the code after it may create widgets without
// checking again.
void require_ui() {
  if (!ui::init_once()) throw RuntimeError(ui::NO_DISPLAY);
}

// Does not own the loop: there is no destructor, so run_small_window must unref it itself.
struct LoopWindow {
  GMainLoop* loop = nullptr;
};

// Timer callback that gets the window as its data. G_SOURCE_REMOVE makes it run once instead of at
// every interval.
gboolean release_keep_above(gpointer data) {
  GtkWidget* w = GTK_WIDGET(data);
  gtk_window_set_keep_above(GTK_WINDOW(w), FALSE);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool ui_available() { return ui::init_once(); }

void prefer_dark_theme() {
  // Asks ready() and not init_once(), so wanting a dark theme does not start the UI by itself.
  if (!ui::ready()) return;
  ui::post([](std::shared_ptr<ui::Call> const& call) {
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // Reached with or without a settings object, so the call is finished even when there was
    // nothing to set.
    call->finish();
  });
}

void show_info_box(std::string const& title, std::string const& text) {
  try {
    if (!ui::init_once()) {
      std::cerr << text << std::endl;
      return;
    }
    // The text goes in as an argument of "%s", not as the format, so a percent sign in it is shown
    // as it is.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                            text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    // Returns on OK and also when the box is closed another way. It leaves the widget alive, hence
    // the explicit destroy.
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    ui::flush();
  } catch (...) {
    // A box that cannot be shown changes nothing for the caller.
  }
}

// Gives the chosen folder's path, or nullopt when the user cancels, closes the dialog or picks
// something without a local file name.
std::optional<std::string> choose_folder(std::string const& title, std::string const& initial) {
  require_ui();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "취소", GTK_RESPONSE_CANCEL, "선택", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!initial.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), initial.c_str());
  // Comes to the front over the main window of the other process.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      // GTK hands over an allocated string; it is copied into chosen first and then freed here.
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  ui::flush();
  return chosen;
}

// Works like choose_folder, but a result must be a regular file; anything else comes back as
// nullopt, just as a cancel does.
std::optional<std::string> choose_file(std::string const& title, std::string const& initial) {
  require_ui();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "취소",
                                                  GTK_RESPONSE_CANCEL, "선택", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!initial.empty()) {
    // A regular file is preselected, a folder is only opened, and a path that is neither is
    // ignored, so a stale initial value leaves the dialog at its default place.
    if (g_file_test(initial.c_str(), G_FILE_TEST_IS_REGULAR))
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), initial.c_str());
    else if (g_file_test(initial.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), initial.c_str());
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // Accepting with a folder highlighted gives that folder: no file.
      if (g_file_test(name, G_FILE_TEST_IS_REGULAR)) chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  ui::flush();
  return chosen;
}

// Blocks until the window is gone, whether through its button or the window manager.
void run_small_window(SmallWindow const& spec) {
  require_ui();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  // The size request is a minimum, so the window does not shrink around a short text; a long one
  // can still make it taller.
  gtk_widget_set_size_request(window, spec.width, spec.height);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* label = gtk_label_new(spec.text.c_str());
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 16);
  gtk_widget_set_margin_end(label, 16);
  gtk_widget_set_margin_top(label, 8);
  gtk_widget_set_margin_bottom(label, 8);
  gtk_box_pack_start(GTK_BOX(column), label, TRUE, TRUE, 0);

  GtkWidget* button = gtk_button_new_with_label(spec.button_label.c_str());
  // The type is checked because the label sits inside the button as a generic child. The width of
  // 14 characters keeps a short caption from giving a tiny button.
  if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(inner))
    gtk_label_set_width_chars(GTK_LABEL(inner), 14);
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_bottom(button, 14);
  gtk_box_pack_start(GTK_BOX(column), button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);

  LoopWindow state;
  state.loop = g_main_loop_new(nullptr, FALSE);
  // The swapped form passes the window as first argument, so the click destroys the window and not
  // the button. Every way of closing thus ends in "destroy", which stops the loop.
  g_signal_connect_swapped(button, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), state.loop);

  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  // Once to the front, then an ordinary window again.
  GSource* release = g_timeout_source_new(static_cast<guint>(spec.topmost_ms));
  // The timer holds its own reference to the window, so the pointer stays valid if the user closes
  // it first. g_object_unref drops that reference when the source goes.
  g_source_set_callback(release, release_keep_above, g_object_ref(window), g_object_unref);
  g_source_attach(release, nullptr);
  g_main_loop_run(state.loop);
  // If the window closed before topmost_ms passed, the timer is still attached and would fire in a
  // later loop. If it already fired, this does nothing, and the unref below gives up the creator's
  // reference.
  g_source_destroy(release);
  g_source_unref(release);
  g_main_loop_unref(state.loop);
  ui::flush();
}

}  // namespace vellomi::platform
