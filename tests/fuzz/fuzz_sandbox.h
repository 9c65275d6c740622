#pragma once
// The sandbox every target runs in, made once per run: LOCALAPPDATA, HOME and
// TMPDIR in a temporary folder, the outside services on a closed local port,
// an empty PATH (no tool is ever found, so no input can start one) and no
// session bus (the key never goes to a credential store).
#include "support/sandbox.h"

namespace vellomi::fuzz {

inline testing::Sandbox& sandbox() {
  static testing::Sandbox box;
  static bool const ready = [] {
    box.set_env("PATH", "");
    box.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    return true;
  }();
  (void)ready;
  return box;
}

// A broken promise of the code under test: ends the run so the input is kept.
[[noreturn]] void fail(char const* what);

}  // namespace vellomi::fuzz
