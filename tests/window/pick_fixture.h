#pragma once
// The folder picker's tests: fresh folders in a sandbox, and the result
// files a choice may leave in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "settings/folders.h"
#include "settings/program_settings.h"
#include "support/sandbox.h"

namespace vellomi::testing {

class PickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::init_folders(sandbox_.settings().folders());
  }

  // Where the picker's result file goes: the data folder of the sandbox's settings.
  fs::path data_dir() { return sandbox_.settings().folders().data_dir; }

  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (auto const& e : fs::directory_iterator(sandbox_.data_dir()))
      if (e.path().filename().string().rfind("_pick_", 0) == 0) out.push_back(e.path());
    return out;
  }

  Sandbox sandbox_;
};

}  // namespace vellomi::testing
