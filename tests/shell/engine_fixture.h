#pragma once
// The headless engine as a child of the test, in a sandbox with a runtime
// folder of its own (where the per-user instance lock lives).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "support/sandbox.h"

namespace vellomi::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path run = box.root() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    box.set_env("XDG_RUNTIME_DIR", run.string());
  }

  // Starts vellomi-serve; its standard error goes to the test's unless captured.
  platform::ChildProcess start(bool capture_err = false) {
    platform::SpawnOptions o;
    o.argv = {(fs::path(VELLOMI_BIN_DIR) / "vellomi-serve").string()};
    o.stdin_null = true;
    o.err = capture_err ? platform::SpawnOptions::Out::Pipe : platform::SpawnOptions::Out::Inherit;
    return platform::ChildProcess::spawn(o);
  }

  Sandbox box;
};

}  // namespace vellomi::testing
