#include "platform/notifier.h"

#include "platform/windows/host_window.h"

namespace vellomi::platform {
namespace {

// A balloon of the notification-area icon. Toasts would need the program's
// AppUserModelID on a Start-menu shortcut, which only an installed copy has;
// the balloon works for the portable copy too, and Windows 10 and later show
// it as a toast of their own.
class BalloonNotifier final : public Notifier {
 public:
  bool notify(std::string const& title, std::string const& body) override {
    try {
      return windows::tray_balloon(title, body);
    } catch (...) {
      return false;
    }
  }
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier(std::string const&) { return std::make_unique<BalloonNotifier>(); }

}  // namespace vellomi::platform
