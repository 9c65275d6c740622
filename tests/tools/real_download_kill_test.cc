// The real yt-dlp downloading from a local server through the real ffmpeg,
// ended by kill_tree in the middle of the transfer. A real ffmpeg also dies
// of a broken pipe once yt-dlp is gone, so the group kill itself is pinned by
// the fake tool's silent child in process_test.cc; this is the whole road.
#include <gtest/gtest.h>

#include "support/local_server.h"
#include "tool_fixture.h"
#include "tools/child.h"

namespace vellomi::tools {
namespace {

using testing::Sandbox;
namespace fs = std::filesystem;

TEST(KillTree, EndsARealDownloadAndTheFfmpegItStarted) {
  Sandbox box;
  auto media = box.root() / "media";
  fs::create_directories(media);
  platform::SpawnOptions make;
  make.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
               "testsrc=size=160x120:rate=10", "-t", "2", "-c:v", "libx264", "-f", "hls",
               "-hls_time", "1", "-hls_list_size", "0", (media / "clip.m3u8").string()};
  auto maker = platform::ChildProcess::spawn(make);
  auto made = maker.communicate(120);
  ASSERT_EQ(maker.wait(), 0) << made.err;

  testing::LocalServer server;
  server.serve_dir(media);
  // Slow segments keep ffmpeg busy until the kill.
  for (auto const& e : fs::directory_iterator(media))
    if (e.path().extension() == ".ts") server.throttle("/" + e.path().filename().string(), 200);

  platform::SpawnOptions o;
  o.argv = {"/usr/bin/yt-dlp", "--ignore-config", "--newline", "--no-part", "--downloader", "ffmpeg",
            "-P", (box.root() / "out").string(), "-o", "clip.%(ext)s", server.url("/clip.m3u8")};
  o.env = utf8_env(box.settings().folders().user_bin);
  o.merge_err = true;
  o.stdin_null = true;
  auto p = platform::ChildProcess::spawn(o);

  // yt-dlp (a Python program here) runs ffmpeg as its child.
  int ffmpeg = -1;
  ASSERT_TRUE(testing::wait_for(
      [&] {
        for (int c : testing::live_children(p.pid()))
          if (testing::process_name(c) == "ffmpeg") ffmpeg = c;
        return ffmpeg > 0 || p.try_wait().has_value();
      },
      120));
  ASSERT_GT(ffmpeg, 0) << "yt-dlp ended without starting ffmpeg: " << p.read_all_stdout();

  kill_tree(p);
  EXPECT_FALSE(testing::is_alive(p.pid()));
  EXPECT_FALSE(testing::is_alive(ffmpeg));
  EXPECT_TRUE(p.try_wait().has_value());
}

}  // namespace
}  // namespace vellomi::tools
