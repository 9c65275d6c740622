#pragma once
// Stands for the desktop's notifications: records every notice it is given.
#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.h"
#include "shell/job_notices.h"

namespace vellomi::testing {

class RecordingNotifier final : public platform::Notifier {
 public:
  bool notify(std::string const& title, std::string const& body) override {
    std::lock_guard lock(m_);
    sent_.push_back({title, body});
    return true;
  }
  std::vector<shell::Notice> sent() const {
    std::lock_guard lock(m_);
    return sent_;
  }

 private:
  mutable std::mutex m_;
  std::vector<shell::Notice> sent_;
};

}  // namespace vellomi::testing
