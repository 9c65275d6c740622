#include "platform/notifier.h"

#include <gio/gio.h>

#include <mutex>

namespace vellomi::platform {
namespace {

// GNotification goes through a registered GApplication; GLib picks the
// desktop's service (the portal, the GTK one or the freedesktop one).
class GioNotifier final : public Notifier {
 public:
  explicit GioNotifier(std::string const& app_id) {
    if (!g_application_id_is_valid(app_id.c_str())) return;
    app_ = g_application_new(app_id.c_str(), G_APPLICATION_NON_UNIQUE);
    // A click on a notice activates the application; there is nothing to start.
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
    GError* error = nullptr;
    registered_ = g_application_register(app_, nullptr, &error);
    g_clear_error(&error);
  }

  ~GioNotifier() override {
    if (app_) g_object_unref(app_);
  }

  GioNotifier(GioNotifier const&) = delete;
  GioNotifier& operator=(GioNotifier const&) = delete;

  bool notify(std::string const& title, std::string const& body) override {
    std::lock_guard lock(m_);
    if (!registered_ || !g_application_get_dbus_connection(app_)) return false;
    GNotification* notice = g_notification_new(title.c_str());
    if (!body.empty()) g_notification_set_body(notice, body.c_str());
    // Each notice stands beside the earlier ones instead of replacing them.
    std::string id = "notice-" + std::to_string(++sent_);
    g_application_send_notification(app_, id.c_str(), notice);
    g_object_unref(notice);
    return true;
  }

 private:
  std::mutex m_;
  GApplication* app_ = nullptr;
  bool registered_ = false;
  unsigned long sent_ = 0;
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier(std::string const& app_id) {
  try {
    return std::make_unique<GioNotifier>(app_id);
  } catch (...) {
    struct Silent final : Notifier {
      bool notify(std::string const&, std::string const&) override { return false; }
    };
    return std::make_unique<Silent>();
  }
}

}  // namespace vellomi::platform
