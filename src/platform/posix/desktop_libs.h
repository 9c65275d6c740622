#pragma once
// GLib, GIO and libsecret, loaded on first use. The engine needs them only to
// open a link, show a file or reach the keyring; linked, they would cost every
// start the pages of a dozen libraries. Their headers give the types and the
// signatures; the functions come from the loaded libraries.
#include <gio/gio.h>
#include <libsecret/secret.h>

namespace vellomi::platform::desktop {

struct Gio {
  decltype(&::g_clear_error) clear_error;
  decltype(&::g_error_free) error_free;
  decltype(&::g_free) free;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_spawn_async) spawn_async;
  decltype(&::g_app_info_launch_default_for_uri) app_info_launch_default_for_uri;
  decltype(&::g_filename_to_uri) filename_to_uri;
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_variant_type_checked_) variant_type_checked;
  decltype(&::g_variant_builder_init) variant_builder_init;
  decltype(&::g_variant_builder_add) variant_builder_add;
  decltype(&::g_variant_new) variant_new;
  decltype(&::g_variant_unref) variant_unref;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_main_context_new) main_context_new;
  decltype(&::g_main_context_unref) main_context_unref;
  decltype(&::g_main_context_push_thread_default) main_context_push_thread_default;
  decltype(&::g_main_context_pop_thread_default) main_context_pop_thread_default;
  decltype(&::g_main_context_iteration) main_context_iteration;
  decltype(&::g_timeout_source_new) timeout_source_new;
  decltype(&::g_source_set_callback) source_set_callback;
  decltype(&::g_source_attach) source_attach;
  decltype(&::g_source_destroy) source_destroy;
  decltype(&::g_source_unref) source_unref;
  decltype(&::g_cancellable_new) cancellable_new;
  decltype(&::g_cancellable_cancel) cancellable_cancel;
};

struct Secret {
  decltype(&::secret_password_store) password_store;
  decltype(&::secret_password_store_finish) password_store_finish;
  decltype(&::secret_password_lookup) password_lookup;
  decltype(&::secret_password_lookup_finish) password_lookup_finish;
  decltype(&::secret_password_free) password_free;
  decltype(&::secret_password_clear) password_clear;
  decltype(&::secret_password_clear_finish) password_clear_finish;
};

// The functions, loaded once by the first caller; nullptr when a library or
// one of its functions is missing (then the need counts as not met).
Gio const* gio();
Secret const* secret();

}  // namespace vellomi::platform::desktop
