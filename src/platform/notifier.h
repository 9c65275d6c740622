#pragma once
// Desktop notifications: a short notice the desktop shows outside the
// program's window. May be called from any thread.
#include <memory>
#include <string>

namespace vellomi::platform {

// The program's name on the desktop (its notifications and its entry).
inline constexpr char DESKTOP_APP_ID[] = "kr.vellomi.Vellomi";

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Hands one notice to the desktop; false when it could not take it.
  virtual bool notify(std::string const& title, std::string const& body) = 0;
};

// The desktop's own notifications under app_id. Never throws: without a
// desktop to show them, the notifier it returns shows nothing.
std::unique_ptr<Notifier> desktop_notifier(std::string const& app_id = DESKTOP_APP_ID);

}  // namespace vellomi::platform
