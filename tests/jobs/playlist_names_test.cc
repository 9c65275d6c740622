// Every entry of a playlist is saved once, under its own name, with its own
// subtitles: a re-run fetches only what the folder does not hold yet. Real
// yt-dlp and ffmpeg against a page of three videos on 127.0.0.1.
#include <gtest/gtest.h>

#include <set>

#include "jobs/manager.h"
#include "local_jobs.h"
#include "platform/process.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

struct PlaylistNames : testing::LocalJobs {
  std::vector<std::string> const words = {"하나", "둘", "셋"};

  void SetUp() override {
    LocalJobs::SetUp();
    std::vector<testing::PageVideo> videos;
    for (int i = 0; i < 3; ++i) {
      std::string n = std::to_string(i + 1);
      testing::Mp4Options o;
      o.seconds = 1.0 + 0.5 * i;  // three different files
      testing::make_mp4(www / ("v" + n + ".mp4"), o);
      testing::write_simple_vtt(www / ("s" + n + ".vtt"), words[i]);
      videos.push_back({"v" + n + ".mp4", "video/mp4", {{"ko", "s" + n + ".vtt"}}});
    }
    testing::write_file(www / "list.html", testing::html_page("세 영상", videos));
  }

  Json finish(std::shared_ptr<Job> const& job) {
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 180)) << job->as_dict().dump(1);
    return job->as_dict();
  }

  // The saved videos, each with the text of the subtitle beside it.
  std::map<std::string, std::string> videos_and_texts() {
    std::map<std::string, std::string> all;
    for (auto const& e : fs::directory_iterator(out)) {
      if (e.path().extension() != ".mp4") continue;
      fs::path text = e.path();
      text.replace_extension(".txt");
      all[e.path().filename().string()] = fs::exists(text) ? testing::read_file(text) : "";
    }
    return all;
  }

  // The text of the first subtitle track inside a video, read with the real ffmpeg.
  static std::string embedded_text(fs::path const& video) {
    platform::SpawnOptions o;
    o.argv = {"ffmpeg", "-v", "error", "-i", video.string(), "-map", "0:s:0", "-f", "srt", "-"};
    o.stdin_null = true;
    auto p = platform::ChildProcess::spawn(o);
    auto got = p.communicate(60);
    p.wait();
    return got.out;
  }

  void expect_each_its_own_text() {
    auto all = videos_and_texts();
    ASSERT_EQ(all.size(), 3u);
    std::set<std::string> seen;
    for (auto const& [video, text] : all) {
      int found = -1;
      for (int i = 0; i < 3; ++i)
        if (text.find(words[i]) != std::string::npos) found = i;
      ASSERT_GE(found, 0) << video << ": " << text;
      // Entry n is titled "세 영상 (n)": its own name holds its own text.
      EXPECT_EQ(video, "세 영상 (" + std::to_string(found + 1) + ").mp4");
      seen.insert(video);
    }
    EXPECT_EQ(seen.size(), 3u);
  }
};

TEST_F(PlaylistNames, ARerunFetchesOnlyTheMissingEntryUnderItsOwnName) {
  srv.force_status("/v2.mp4", 404);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = m.add(srv.url("/list.html"), opts({{"mode", "video_subs"}}));
  Json first = finish(job);
  EXPECT_EQ(first["state"], "done") << first.dump(1);
  EXPECT_EQ(videos_and_texts().size(), 2u) << first.dump(1);
  int const one = srv.hits("/v1.mp4"), three = srv.hits("/v3.mp4");

  srv.clear_status("/v2.mp4");
  ASSERT_EQ(m.retry(job->id), Manager::RetryResult::queued);
  auto again = m.get(job->id);
  Json second = finish(again);
  EXPECT_EQ(second["state"], "done") << second.dump(1);
  EXPECT_EQ(second["phase"], "완료") << second.dump(1);
  EXPECT_EQ(srv.hits("/v1.mp4"), one);  // nothing fetched twice
  EXPECT_EQ(srv.hits("/v3.mp4"), three);
  expect_each_its_own_text();

  // A new request of the whole list: everything is there already.
  Json third = finish(m.add(srv.url("/list.html"), opts({{"mode", "video_subs"}})));
  EXPECT_EQ(third["state"], "done") << third.dump(1);
  EXPECT_EQ(third["phase"], "이미 있던 파일입니다") << third.dump(1);
  EXPECT_EQ(srv.hits("/v1.mp4"), one);
  EXPECT_EQ(srv.hits("/v2.mp4") > 0, true);
  expect_each_its_own_text();

  // Embedding into the videos already there: each takes its own subtitle.
  Json fourth = finish(m.add(srv.url("/list.html"), opts({{"mode", "video_subs"}, {"embed_subs", true}})));
  EXPECT_EQ(fourth["state"], "done") << fourth.dump(1);
  EXPECT_EQ(fourth["embedded"], true) << fourth.dump(1);
  EXPECT_EQ(srv.hits("/v1.mp4"), one);
  for (int i = 0; i < 3; ++i) {
    fs::path video = out / ("세 영상 (" + std::to_string(i + 1) + ").mp4");
    std::string text = embedded_text(video);
    EXPECT_NE(text.find(words[i]), std::string::npos) << video << ": " << text;
  }
}

}  // namespace
}  // namespace vellomi::jobs
