#include "platform/notifier.h"

namespace vellomi::platform {
namespace {

// A toast needs the program's AppUserModelID on a Start-menu shortcut, which
// only an installation sets up; until the installer registers one, notices
// are not shown here.
class SilentNotifier final : public Notifier {
 public:
  bool notify(std::string const&, std::string const&) override { return false; }
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier(std::string const&) { return std::make_unique<SilentNotifier>(); }

}  // namespace vellomi::platform
