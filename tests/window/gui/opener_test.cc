// The desktop's answer counts: when neither the desktop's default handler
// nor xdg-open takes a file, opening it is a failure the screen can show.
// The xdg-open here is a script on PATH that stands for the real one and
// answers with the status it is told to.
#include <gtest/gtest.h>

#include <string>

#include "gui/desktop_support.h"
#include "platform/shell.h"
#include "shell/desktop.h"
#include "support/sandbox.h"

namespace vellomi::testing {
namespace {

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDesktop::instance().clear();
    bin_ = sandbox_.root() / "bin";
    fs::create_directories(bin_);
    // A file of a kind no program on this desktop handles.
    odd_ = sandbox_.home() / "자료.vellomi-odd";
    write_file(odd_, std::string("\x00\x01\x02\x03 odd", 8));
    char const* path = std::getenv("PATH");
    sandbox_.set_env("PATH", bin_.string() + ":" + (path ? path : ""));
  }

  void xdg_open_answers(int status) {
    auto script = bin_ / "xdg-open";
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (bin_ / "asked.log").string() + "'\nexit " +
                           std::to_string(status) + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  std::string asked() const { return read_file(bin_ / "asked.log"); }

  Sandbox sandbox_;
  fs::path bin_, odd_;
};

TEST_F(Opener, NoProgramForTheFileIsAFailure) {
  xdg_open_answers(3);
  EXPECT_FALSE(platform::open_path(odd_));
  EXPECT_EQ(asked(), file_uri(odd_) + "\n");
  EXPECT_EQ(shell::open_help(odd_), shell::Opened::failed);
}

TEST_F(Opener, XdgOpenTakingTheFileIsASuccess) {
  xdg_open_answers(0);
  EXPECT_TRUE(platform::open_path(odd_));
  EXPECT_EQ(asked(), file_uri(odd_) + "\n");
}

TEST_F(Opener, NoXdgOpenAtAllIsAFailure) {
  sandbox_.set_env("PATH", bin_.string());
  EXPECT_FALSE(platform::open_path(odd_));
}

TEST_F(Opener, TheDesktopsHandlerIsAskedFirst) {
  xdg_open_answers(3);
  auto folder = sandbox_.home() / "받은 영상";
  fs::create_directories(folder);
  EXPECT_TRUE(platform::open_path(folder));
  EXPECT_EQ(FakeDesktop::instance().wait_opened(1), std::vector<std::string>{folder.string()});
  EXPECT_FALSE(fs::exists(bin_ / "asked.log"));
}

}  // namespace
}  // namespace vellomi::testing
