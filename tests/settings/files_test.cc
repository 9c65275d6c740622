/*
 * Checks whole-file replacement, through write_file_atomic() and through the TempFile it can also
 * be done with step by step: write beside the target, then commit to rename over it. The tests
 * look at the target's content and at the folder around it, since a leftover temporary is a
 * failure even when the content is right.
 */
#include "settings/files.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/utf8_path.h"
#include "settings/cleanup.h"
#include "settings_sandbox.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::SettingsSandbox;
using testing::write_file;

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  SettingsSandbox sb;
  fs::path p = sb.root() / "w" / path_from_utf8("파일.json");
  fs::create_directories(p.parent_path());
  write_file_atomic(p, std::string(100000, 'a'));
  // Shorter than the first text on purpose: writing over the old bytes in place would leave a tail
  // of them.
  write_file_atomic(p, "short");
  EXPECT_EQ(read_file(p), "short");
  EXPECT_EQ(read_file_bytes(p), "short");
  write_file_atomic(p, "");
  // An empty file reads as an empty string, which differs from the nullopt given for a missing
  // one.
  EXPECT_EQ(read_file_bytes(p), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

TEST(Files, ReplacementKeepsPermissions) {
  if constexpr (fs::path::preferred_separator == '\\')
    GTEST_SKIP() << "Windows files carry no POSIX mode bits to keep";
  SettingsSandbox sb;
  fs::path p = sb.root() / "private.json";
  write_file_atomic(p, "one");
  // Narrowed between the two writes, so the second has permissions to carry over that the first
  // did not set.
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  write_file_atomic(p, "two");
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(p), "two");
}

TEST(Files, FailuresAreReported) {
  SettingsSandbox sb;
  // The missing parent folder is not created for the caller.
  EXPECT_THROW(write_file_atomic(sb.root() / "missing" / "f", "x"), OSError);
  // A folder in the way: the rename fails and the temporary goes away.
  fs::create_directories(sb.root() / "d" / "taken" / "inner");
  EXPECT_THROW(write_file_atomic(sb.root() / "d" / "taken", "x"), OSError);
  EXPECT_EQ(std::distance(fs::directory_iterator(sb.root() / "d"), fs::directory_iterator()), 1);

  EXPECT_EQ(read_file_bytes(sb.root() / "missing"), std::nullopt);
  EXPECT_EQ(read_file_bytes(sb.root() / "d"), std::nullopt);
}

TEST(TempFile, LivesBesideTheTargetUntilCommitted) {
  SettingsSandbox sb;
  fs::path const target = sb.root() / path_from_utf8("영상.mp4");
  write_file(target, "old");
  struct Case {
    char const* tag;
    bool commit;
    char const* expected;
  } const cases[] = {{"job1", false, "old"}, {"", false, "old"}, {"job2", true, "new"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.tag);
    {
      // The inner block ends the object's life before the checks, so without a commit its
      // destructor must remove the temporary.
      TempFile temp(target, c.tag);
      EXPECT_EQ(temp.target(), target);
      EXPECT_EQ(temp.path().parent_path(), target.parent_path());
      std::string name = path_to_utf8(temp.path().filename());
      EXPECT_TRUE(name.starts_with("영상.mp4.")) << name;
      EXPECT_TRUE(name.ends_with(TMP_SUFFIX)) << name;
      // Only a given tag fixes the full name; without one, just the start and the end are checked.
      if (*c.tag) {
        EXPECT_EQ(name, std::string("영상.mp4.") + c.tag + TMP_SUFFIX);
      }
      // A writer of its own (a workbook library, a C stream) uses the name.
      write_file(temp.path(), "new");
      if (c.commit) temp.commit();
    }
    EXPECT_EQ(read_file(target), c.expected);
    for (auto const& e : fs::directory_iterator(sb.root()))
      EXPECT_FALSE(path_to_utf8(e.path().filename()).ends_with(TMP_SUFFIX)) << path_to_utf8(e.path());
  }
}

TEST(TempFile, WriteKeepsTheTargetsPermissionsAndAFailedCommitLeavesNothing) {
  if constexpr (fs::path::preferred_separator == '\\')
    GTEST_SKIP() << "Windows files carry no POSIX mode bits to keep";
  SettingsSandbox sb;
  fs::path const target = sb.root() / "key";
  write_file(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  {
    TempFile temp(target);
    temp.write("new");
    // Checked before the commit, so the new content already has the target's permissions while it
    // is still in the temporary.
    EXPECT_EQ(fs::status(temp.path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    temp.commit();
  }
  EXPECT_EQ(read_file(target), "new");

  fs::create_directories(sb.root() / "taken" / "inner");
  {
    TempFile temp(sb.root() / "taken");
    temp.write("x");
    // A folder holding another folder cannot be replaced by a file, so the rename fails and
    // cleaning up is left to the destructor.
    EXPECT_THROW(temp.commit(), OSError);
  }
  for (auto const& e : fs::directory_iterator(sb.root()))
    EXPECT_FALSE(path_to_utf8(e.path().filename()).ends_with(TMP_SUFFIX)) << path_to_utf8(e.path());
}

}  // namespace
}  // namespace vellomi::settings
