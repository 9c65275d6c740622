#include "settings/files.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "settings_sandbox.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::SettingsSandbox;

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  SettingsSandbox sb;
  fs::path p = sb.root() / "w" / "파일.json";
  fs::create_directories(p.parent_path());
  write_file_atomic(p, std::string(100000, 'a'));
  write_file_atomic(p, "short");
  EXPECT_EQ(read_file(p), "short");
  EXPECT_EQ(read_file_bytes(p), "short");
  write_file_atomic(p, "");
  EXPECT_EQ(read_file_bytes(p), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

TEST(Files, ReplacementKeepsPermissions) {
  SettingsSandbox sb;
  fs::path p = sb.root() / "private.json";
  write_file_atomic(p, "one");
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  write_file_atomic(p, "two");
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(p), "two");
}

TEST(Files, FailuresAreReported) {
  SettingsSandbox sb;
  EXPECT_THROW(write_file_atomic(sb.root() / "missing" / "f", "x"), OSError);
  // A folder in the way: the rename fails and the temporary goes away.
  fs::create_directories(sb.root() / "d" / "taken" / "inner");
  EXPECT_THROW(write_file_atomic(sb.root() / "d" / "taken", "x"), OSError);
  EXPECT_EQ(std::distance(fs::directory_iterator(sb.root() / "d"), fs::directory_iterator()), 1);

  EXPECT_EQ(read_file_bytes(sb.root() / "missing"), std::nullopt);
  EXPECT_EQ(read_file_bytes(sb.root() / "d"), std::nullopt);
}

}  // namespace
}  // namespace vellomi::settings
