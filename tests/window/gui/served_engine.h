#pragma once
// The headless engine as a child of a window test, in the test's sandbox
// with a runtime folder of its own: the window shows its real page.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/process.h"
#include "support/http_client.h"
#include "support/sandbox.h"

namespace vellomi::testing {

class ServedEngine {
 public:
  explicit ServedEngine(Sandbox& sandbox) {
    auto run = sandbox.root() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    sandbox.set_env("XDG_RUNTIME_DIR", run.string());
    platform::SpawnOptions o;
    o.argv = {(fs::path(VELLOMI_BIN_DIR) / "vellomi-serve").string()};
    o.stdin_null = true;
    o.out = platform::SpawnOptions::Out::Pipe;
    o.err = platform::SpawnOptions::Out::Null;
    child_.emplace(platform::ChildProcess::spawn(o));
    std::string line;
    if (child_->read_line(line)) address_ = line.substr(0, line.find_last_not_of("\r\n") + 1);
    api_ = Api(parse_page_address(address_));
  }
  ~ServedEngine() {
    if (child_) {
      ::kill(child_->pid(), SIGTERM);
      if (!child_->wait_for(30)) child_->kill_tree();
    }
  }
  ServedEngine(ServedEngine const&) = delete;
  ServedEngine& operator=(ServedEngine const&) = delete;

  // "http://127.0.0.1:{port}/#t={token}", as the program opens it.
  std::string const& address() const { return address_; }
  Api const& api() const { return api_; }
  int pid() const { return child_ ? child_->pid() : 0; }

 private:
  std::optional<platform::ChildProcess> child_;
  std::string address_;
  Api api_;
};

}  // namespace vellomi::testing
