#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/sandbox.h"

namespace vellomi::platform {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

TEST(Paths, ExecutableDirIsTheRealFolder) {
  EXPECT_EQ(executable_dir(), fs::canonical(VELLOMI_BIN_DIR));
}

TEST(Paths, HomeAndTemp) {
  Sandbox sb;
  EXPECT_EQ(home_dir(), sb.home());
  EXPECT_EQ(temp_dir(), sb.tmp());
  sb.set_env("TMPDIR", std::nullopt);
  EXPECT_EQ(temp_dir(), "/tmp");
  // Without HOME the password database answers.
  sb.set_env("HOME", std::nullopt);
  EXPECT_FALSE(home_dir().empty());
  EXPECT_TRUE(home_dir().is_absolute());
}

TEST(Paths, RuntimeDirOnlyWhenUsable) {
  Sandbox sb;
  fs::path run = sb.root() / "run";
  fs::create_directories(run);
  struct Case {
    std::optional<std::string> value;
    fs::path expected;
  };
  Case const cases[] = {
      {run.string(), run},
      {std::nullopt, sb.tmp()},
      {"", sb.tmp()},
      {(sb.root() / "missing").string(), sb.tmp()},
      {(sb.root() / "localappdata").string(), sb.root() / "localappdata"},
  };
  for (auto const& c : cases) {
    sb.set_env("XDG_RUNTIME_DIR", c.value);
    EXPECT_EQ(runtime_dir(), c.expected) << c.value.value_or("(unset)");
  }
  // A file is not a folder.
  testing::write_file(sb.root() / "file", "x");
  sb.set_env("XDG_RUNTIME_DIR", (sb.root() / "file").string());
  EXPECT_EQ(runtime_dir(), sb.tmp());
}

}  // namespace
}  // namespace vellomi::platform
