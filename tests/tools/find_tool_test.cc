/*
 * Checks how a tool's name becomes a path: the given folders are tried in order, then the entries
 * of a PATH-style string, and the first hit wins. The first two tests hand find_tool_in their own
 * folders and search string; the later ones go through a Folders record and the PATH variable.
 * Files are deleted between calls to show that a lookup reads the disk afresh.
 */
#include "tools/find_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/utf8_path.h"
#include "platform/environment.h"
#include "settings/folders.h"
#include "tool_fixture.h"
#include "tools/tool_dirs.h"

namespace vellomi::tools {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

// chmod sets the mode outright, so the umask has no say; 0644 leaves a plain file without an
// execute bit.
void make_executable(fs::path const& p, bool executable = true) {
  testing::write_file(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), executable ? 0755 : 0644);
}

TEST(FindTool, FoldersInOrderThenPathAndNoCaching) {
  Sandbox box;
  auto r = box.root();
  std::vector<fs::path> dirs = {r / "user_bin", r / "res/bin", r / "app/bin", r / "app"};
  std::string const sep(1, platform::path_list_separator());
  // The doubled separator puts an empty entry between path1 and path2, which must neither end the
  // search nor yield a hit.
  std::string search = path_to_utf8(r / "path1") + sep + sep + path_to_utf8(r / "path2");
  std::vector<fs::path> places = {dirs[0] / "yt-dlp", dirs[1] / "yt-dlp", dirs[2] / "yt-dlp",
                                  dirs[3] / "yt-dlp", r / "path1/yt-dlp", r / "path2/yt-dlp"};
  for (auto const& p : places) make_executable(p);
  // Each deletion hands the answer to the next place at the very next call.
  for (auto const& p : places) {
    EXPECT_EQ(find_tool_in("yt-dlp", dirs, search), p);
    fs::remove(p);
  }
  EXPECT_EQ(find_tool_in("yt-dlp", dirs, search), std::nullopt);
}

TEST(FindTool, WhatCountsAsAHit) {
  Sandbox box;
  auto r = box.root();
  fs::create_directories(r / "user_bin/ffmpeg");  // a folder is no tool
  make_executable(r / "app/ffmpeg", false);         // the folders need only a file
  EXPECT_EQ(find_tool_in("ffmpeg", {r / "user_bin", r / "app"}, std::nullopt), r / "app/ffmpeg");

  make_executable(r / "path1/ffprobe", false);  // on PATH it must be executable
  make_executable(r / "path2/ffprobe");
  // The leading separator makes an empty entry, which a shell would take as the current folder. An
  // executable ffprobe waits there as bait: a search that followed the shell's rule would return
  // cwd/ffprobe instead of path2's.
  fs::create_directories(r / "cwd");
  make_executable(r / "cwd/ffprobe");
  auto old = fs::current_path();
  fs::current_path(r / "cwd");
  std::string const sep(1, platform::path_list_separator());
  auto hit = find_tool_in("ffprobe", {}, sep + path_to_utf8(r / "path1") + sep + path_to_utf8(r / "path2"));
  // The current folder belongs to the whole process, so it is put back before the result is
  // checked.
  fs::current_path(old);
  EXPECT_EQ(hit, r / "path2/ffprobe");
  // Joined to a folder, an empty name gives the folder itself; it must find nothing.
  EXPECT_EQ(find_tool_in("", {r / "app"}, path_to_utf8(r / "path2")), std::nullopt);
}

TEST(FindTool, UsesTheProgramFolders) {
  Sandbox box;
  auto const& f = box.settings().folders();
  EXPECT_EQ(tool_dirs(f), (std::vector<fs::path>{f.user_bin, f.res_dir / "bin", f.app_dir / "bin", f.app_dir}));
  ASSERT_EQ(f.user_bin, box.data_dir() / "bin");

  // A copy in USER_BIN beats the one on PATH; removing it hands back PATH's.
  make_executable(box.root() / "path/yt-dlp");
  box.set_env("PATH", (box.root() / "path").string());
  EXPECT_EQ(ytdlp_path(box.settings().folders()), box.root() / "path/yt-dlp");
  make_executable(f.user_bin / "yt-dlp");
  EXPECT_EQ(ytdlp_path(box.settings().folders()), f.user_bin / "yt-dlp");
  fs::remove(f.user_bin / "yt-dlp");
  EXPECT_EQ(ytdlp_path(box.settings().folders()), box.root() / "path/yt-dlp");
  EXPECT_EQ(ffprobe_path(box.settings().folders()), std::nullopt);
}

// Two programs' folders in one process: each search finds its own tool folder's copy.
TEST(FindTool, SideBySideEachFindsItsOwnCopy) {
  Sandbox box;
  box.set_env("PATH", "");
  settings::Folders first = box.settings().folders(), second = first;
  // Only user_bin differs between the two records, so the path returned shows which record the
  // search used.
  second.user_bin = box.root() / "other-bin";
  make_executable(first.user_bin / "yt-dlp");
  make_executable(second.user_bin / "yt-dlp");
  EXPECT_EQ(ytdlp_path(first), first.user_bin / "yt-dlp");
  EXPECT_EQ(ytdlp_path(second), second.user_bin / "yt-dlp");
  fs::remove(second.user_bin / "yt-dlp");
  EXPECT_EQ(ytdlp_path(second), std::nullopt) << "the other program's copy is not this one's";
  EXPECT_EQ(ytdlp_path(first), first.user_bin / "yt-dlp");
}

TEST(FindTool, FindsTheInstalledTools) {
  Sandbox box;
  // The machine running this test must have yt-dlp, ffmpeg and ffprobe installed.
  box.set_env("PATH", "/usr/local/bin:/usr/bin:/bin");
  for (auto found : {ytdlp_path(box.settings().folders()), ffmpeg_path(box.settings().folders()), ffprobe_path(box.settings().folders())}) {
    // Ends the test before an empty optional could be dereferenced.
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(fs::is_regular_file(*found)) << *found;
  }
}

}  // namespace
}  // namespace vellomi::tools
