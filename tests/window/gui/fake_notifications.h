#pragma once
// Stands for the desktop's notification service: owns
// org.freedesktop.Notifications on the test's own session bus while it
// lives and records the summary and body of every Notify call.
#include <string>
#include <utility>
#include <vector>

namespace vellomi::testing {

class FakeNotifications {
 public:
  FakeNotifications();
  ~FakeNotifications();
  FakeNotifications(FakeNotifications const&) = delete;
  FakeNotifications& operator=(FakeNotifications const&) = delete;

  // True once the name is owned (or owning it failed for good).
  bool ready() const;
  // (summary, body) of each notice, in the order they came.
  std::vector<std::pair<std::string, std::string>> shown() const;
  // Waits until at least n notices came.
  std::vector<std::pair<std::string, std::string>> wait_shown(std::size_t n, double seconds = 30) const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace vellomi::testing
