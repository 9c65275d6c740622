// Stands for a browser window that a link is dragged out of: a window
// titled "끌어 놓기" whose whole area is a drag source offering the address
// given as the first argument (as text/uri-list and as text). Prints "ready"
// once shown, and a line per drag it finishes.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string g_link;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (info == 0) {
    gchar* uris[] = {const_cast<gchar*>(g_link.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, g_link.c_str(), -1);
  }
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("dragged\n");
  std::fflush(stdout);
}

gboolean on_shown(gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
  g_link = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "끌어 놓기");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new(g_link.c_str()));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                              {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 1},
                              {const_cast<gchar*>("UTF8_STRING"), 0, 1}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 3, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  g_idle_add(on_shown, nullptr);
  gtk_main();
  return 0;
}
