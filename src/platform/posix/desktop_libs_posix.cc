/*
 * Fills the two function tables at run time through dlopen() and dlsym(). gio() and secret() each
 * run their loader on the first call and return that same pointer ever after; a failure is kept
 * too, so a library installed later is not noticed until the program restarts. The Secret loader
 * asks gio() first, so a non-null Secret table means that the Gio table is there as well.
 */
#include "platform/posix/desktop_libs.h"

#include <dlfcn.h>

namespace vellomi::platform::desktop {
namespace {

// A library stays loaded until the process ends: its functions may be in use
// on any thread.
void* open_library(char const* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// Fn is deduced from the table's field, so the cast gives the signature from the library's header.
// Nothing checks that the name belongs to that field: a new entry must pair the two correctly by
// hand.
template <class Fn>
bool take(void* library, char const* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(library, name));
  return fn != nullptr;
}

Gio const* load_gio() {
  // Static, because callers keep the returned pointer after this function has ended.
  static Gio g;
  void* lib = open_library("libgio-2.0.so.0");
  if (!lib) return nullptr;
  // The chain stops at the first missing name and leaves the later fields null, which is why a
  // partly filled table is never handed out.
  bool ok = take(lib, "g_clear_error", g.clear_error) && take(lib, "g_error_free", g.error_free) &&
            take(lib, "g_free", g.free) && take(lib, "g_object_unref", g.object_unref) &&
            take(lib, "g_spawn_async", g.spawn_async) &&
            take(lib, "g_app_info_launch_default_for_uri", g.app_info_launch_default_for_uri) &&
            take(lib, "g_filename_to_uri", g.filename_to_uri) && take(lib, "g_bus_get_sync", g.bus_get_sync) &&
            take(lib, "g_variant_type_checked_", g.variant_type_checked) &&
            take(lib, "g_variant_builder_init", g.variant_builder_init) &&
            take(lib, "g_variant_builder_add", g.variant_builder_add) && take(lib, "g_variant_new", g.variant_new) &&
            take(lib, "g_variant_unref", g.variant_unref) &&
            take(lib, "g_dbus_connection_call_sync", g.dbus_connection_call_sync) &&
            take(lib, "g_main_context_new", g.main_context_new) &&
            take(lib, "g_main_context_unref", g.main_context_unref) &&
            take(lib, "g_main_context_push_thread_default", g.main_context_push_thread_default) &&
            take(lib, "g_main_context_pop_thread_default", g.main_context_pop_thread_default) &&
            take(lib, "g_main_context_iteration", g.main_context_iteration) &&
            take(lib, "g_timeout_source_new", g.timeout_source_new) &&
            take(lib, "g_source_set_callback", g.source_set_callback) &&
            take(lib, "g_source_attach", g.source_attach) && take(lib, "g_source_destroy", g.source_destroy) &&
            take(lib, "g_source_unref", g.source_unref) && take(lib, "g_cancellable_new", g.cancellable_new) &&
            take(lib, "g_cancellable_cancel", g.cancellable_cancel);
  return ok ? &g : nullptr;
}

Secret const* load_secret() {
  static Secret s;
  // Without Gio, libsecret is not even opened.
  if (!gio()) return nullptr;
  void* lib = open_library("libsecret-1.so.0");
  if (!lib) return nullptr;
  bool ok = take(lib, "secret_password_store", s.password_store) &&
            take(lib, "secret_password_store_finish", s.password_store_finish) &&
            take(lib, "secret_password_lookup", s.password_lookup) &&
            take(lib, "secret_password_lookup_finish", s.password_lookup_finish) &&
            take(lib, "secret_password_free", s.password_free) &&
            take(lib, "secret_password_clear", s.password_clear) &&
            take(lib, "secret_password_clear_finish", s.password_clear_finish);
  return ok ? &s : nullptr;
}

}  // namespace

Gio const* gio() {
  // The language runs this initialiser once even when threads race: the others wait, then read the
  // finished table without a lock.
  static Gio const* const loaded = load_gio();
  return loaded;
}

Secret const* secret() {
  // This initialiser may enter gio()'s, but load_gio() never calls secret(), so the two cannot
  // wait on each other. Keep it that way.
  static Secret const* const loaded = load_secret();
  return loaded;
}

}  // namespace vellomi::platform::desktop
