/*
 * Runs a small notification server on a thread of its own and lets the test thread read what
 * arrived. The constructor starts that thread and waits for the first answer about the bus name.
 * From then on the thread's main loop answers the D-Bus calls, and each Notify is stored under the
 * mutex and announced through the condition variable that wait_shown sleeps on. The destructor
 * ends the loop, joins the thread and only then frees the state both threads share.
 */
#include "gui/fake_notifications.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vellomi::testing {

struct FakeNotifications::Impl {
  std::thread thread;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  mutable std::mutex m;
  mutable std::condition_variable cv;
  bool ready = false;
  bool owned = false;
  guint32 last_id = 0;
  std::vector<std::pair<std::string, std::string>> shown;

  static void on_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "Notify") == 0) {
      gchar const *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // "&s" lends pointers into params without copying, so the texts are copied into strings
      // before the call is answered.
      g_variant_get_child(params, 0, "&s", &app);
      g_variant_get_child(params, 1, "u", &replaces);
      g_variant_get_child(params, 2, "&s", &icon);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      guint32 id = 0;
      {
        std::lock_guard lock(self->m);
        // The replaces id is read but not used: a Notify meant to replace an earlier notice is
        // added as one more entry.
        self->shown.emplace_back(summary ? summary : "", body ? body : "");
        // Counts up before use, so the first notice gets id 1; the protocol does not allow 0.
        id = ++self->last_id;
        self->cv.notify_all();
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      // CloseNotification ends here: it has no output, and a null value is sent as an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  static void on_name(GDBusConnection*, gchar const*, gpointer data) { static_cast<Impl*>(data)->mark_ready(true); }
  static void on_lost(GDBusConnection*, gchar const*, gpointer data) { static_cast<Impl*>(data)->mark_ready(false); }

  void mark_ready(bool got) {
    std::lock_guard lock(m);
    // Only the first answer sets owned. If the name is lost first and won later, ready() stays
    // false.
    if (!ready) owned = got;
    ready = true;
    cv.notify_all();
  }

  void serve() {
    // GDBus delivers calls and name callbacks to the context that is the thread's default when
    // they are registered. This must therefore come first, or they would go to the global context,
    // which this loop does not run.
    g_main_context_push_thread_default(context);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "</interface></node>",
        nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus && node) {
      static GDBusInterfaceVTable const vtable = {on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so whoever sees the name finds the
      // interface behind it.
      guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
      guint name = g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                on_name, on_lost, this, nullptr);
      g_main_loop_run(loop);
      g_bus_unown_name(name);
      g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    } else {
      // Without this the constructor would sit out its full 30 seconds when there is no bus.
      mark_ready(false);
    }
    if (bus) g_object_unref(bus);
    if (node) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
  }
};

FakeNotifications::FakeNotifications() : impl_(new Impl) {
  impl_->thread = std::thread([this] { impl_->serve(); });
  std::unique_lock lock(impl_->m);
  // Waiting gives up the lock, which mark_ready needs. After 30 seconds the constructor returns
  // anyway, so tests check ready() first.
  impl_->cv.wait_for(lock, std::chrono::seconds(30), [this] { return impl_->ready; });
}

FakeNotifications::~FakeNotifications() {
  // While the loop runs, its own thread carries out the quit, between two calls and not in the
  // middle of one.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  // serve() uses the loop, the context and impl_ up to its last line, so nothing may be freed
  // before the join.
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  delete impl_;
}

bool FakeNotifications::ready() const {
  std::lock_guard lock(impl_->m);
  return impl_->ready && impl_->owned;
}

std::vector<std::pair<std::string, std::string>> FakeNotifications::shown() const {
  std::lock_guard lock(impl_->m);
  return impl_->shown;
}

std::vector<std::pair<std::string, std::string>> FakeNotifications::wait_shown(std::size_t n, double seconds) const {
  std::unique_lock lock(impl_->m);
  // On a timeout the list is returned as it stands: with n = 2 and one notice, the caller gets
  // that one. It can also hold more than n.
  impl_->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return impl_->shown.size() >= n; });
  return impl_->shown;
}

}  // namespace vellomi::testing
