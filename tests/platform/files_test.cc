#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/clock.h"
#include "core/errors.h"
#include "core/utf8_path.h"
#include "support/sandbox.h"

namespace vellomi::platform {
namespace {

using testing::read_file;
using testing::Sandbox;
using testing::write_file;
namespace fs = std::filesystem;

TEST(PlatformFiles, NewFilesAreWrittenWholeOrNotAtAll) {
  Sandbox sb;
  auto const owner_only = fs::perms::owner_read | fs::perms::owner_write;
  write_file(sb.root() / "taken", "old");
  struct Case {
    fs::path path;
    std::string bytes;
    std::optional<fs::perms> mode;
    bool ok;
  } const cases[] = {
      {sb.root() / path_from_utf8("새 파일.json"), std::string(200000, 'x'), std::nullopt, true},
      {sb.root() / "empty", "", std::nullopt, true},
      {sb.root() / "private", "key", owner_only, true},
      {sb.root() / "taken", "new", std::nullopt, false},  // never over an existing file
      {sb.root() / "missing" / "f", "x", std::nullopt, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(path_to_utf8(c.path));
    if (c.ok) {
      write_new_file_durably(c.path, c.bytes, c.mode);
      EXPECT_EQ(read_file(c.path), c.bytes);
      if (c.mode) {
        EXPECT_EQ(fs::status(c.path).permissions(), *c.mode);
      }
    } else {
      EXPECT_THROW(write_new_file_durably(c.path, c.bytes, c.mode), OSError);
    }
  }
  EXPECT_EQ(read_file(sb.root() / "taken"), "old");
  EXPECT_FALSE(fs::exists(sb.root() / "missing"));
}

TEST(PlatformFiles, ReplaceTakesThePlaceOfTheTarget) {
  Sandbox sb;
  fs::path const from = sb.root() / "from";
  fs::path const to = sb.root() / path_from_utf8("설정.json");
  struct Case {
    bool target_exists;
    bool source_exists;
    bool ok;
  } const cases[] = {{false, true, true}, {true, true, true}, {true, false, false}};
  for (auto const& c : cases) {
    fs::remove(to);
    if (c.target_exists) write_file(to, "old");
    if (c.source_exists) write_file(from, "new");
    if (c.ok) {
      replace_file(from, to);
      EXPECT_EQ(read_file(to), "new");
      EXPECT_FALSE(fs::exists(from));
    } else {
      EXPECT_THROW(replace_file(from, to), OSError);
      EXPECT_EQ(read_file(to), "old");
    }
  }
}

TEST(PlatformFiles, StampTellsVersionsApart) {
  Sandbox sb;
  fs::path const p = sb.root() / "stamped.json";
  EXPECT_EQ(file_stamp(p), std::nullopt);
  write_file(p, "12345");
  auto first = file_stamp(p);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 5u);
  EXPECT_EQ(file_stamp(p), first);
  fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
  auto older = file_stamp(p);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->size, 5u);
  EXPECT_NE(older->mtime_ns, first->mtime_ns);
}

TEST(PlatformFiles, CreationTimeOfEntriesAndLinks) {
  Sandbox sb;
  write_file(sb.root() / "file", "x");
  fs::create_directory(sb.root() / "folder");
  fs::create_symlink(sb.root() / "nowhere", sb.root() / "dangling");
  double const now = now_seconds();
  struct Case {
    char const* name;
    bool known;
  } const cases[] = {{"file", true}, {"folder", true}, {"dangling", true}, {"missing", false}};
  for (auto const& c : cases) {
    auto born = creation_time(sb.root() / c.name);
    EXPECT_EQ(born.has_value(), c.known) << c.name;
    if (born) {
      EXPECT_NEAR(*born, now, 120) << c.name;
    }
  }
}

TEST(PlatformFiles, CStreamsOpenKoreanNames) {
  Sandbox sb;
  fs::path const p = sb.root() / path_from_utf8("댓글 파일.txt");
  std::FILE* out = open_c_file(p, "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("내용", out);
  std::fclose(out);
  EXPECT_EQ(read_file(p), "내용");
  EXPECT_EQ(open_c_file(sb.root() / "missing" / "f", "rb"), nullptr);
}

TEST(PlatformFiles, PrivateFoldersAreNewEachTime) {
  Sandbox sb;
  fs::path a = make_private_folder(sb.tmp(), "vellomi_cmt_");
  fs::path b = make_private_folder(sb.tmp(), "vellomi_cmt_");
  EXPECT_NE(a, b);
  for (auto const& f : {a, b}) {
    EXPECT_EQ(f.parent_path(), sb.tmp());
    EXPECT_TRUE(path_to_utf8(f.filename()).starts_with("vellomi_cmt_")) << f;
    EXPECT_TRUE(fs::is_directory(f));
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_THROW(make_private_folder(sb.root() / "missing", "x"), OSError);
}

}  // namespace
}  // namespace vellomi::platform
