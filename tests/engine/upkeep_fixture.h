#pragma once
// What the upkeep tests share: a sandbox and an upkeep built on its settings
// as a program would build it. New services are a new program's, so the
// upkeep is built again on the settings the sandbox reads from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/upkeep.h"
#include "support/sandbox.h"

namespace vellomi::engine {

class UpkeepFixture : public ::testing::Test {
 public:
  // Runs `change` (which names new services) between the old upkeep's end,
  // while the settings it was built on still live, and the new one's start.
  template <class Change>
  void renew_services(Change change) {
    upkeep_.reset();
    change();
    upkeep_ = new_upkeep();
  }

  std::unique_ptr<Upkeep> new_upkeep() {
    return std::make_unique<Upkeep>(box_.tool_cache(), box_.settings().services());
  }
  // Where the upkeep installs.
  std::filesystem::path user_bin() const { return upkeep_->tools().folders().user_bin; }

  testing::Sandbox box_;  // first: the upkeep is built from its records
  std::unique_ptr<Upkeep> upkeep_ = new_upkeep();
};

}  // namespace vellomi::engine
