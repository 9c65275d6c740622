// A 100-character Korean title (YouTube's longest) fits: every file yt-dlp or
// the engine writes for the video stays within the file system's 255 bytes,
// all under one stem. Real yt-dlp and ffmpeg against a local server.
#include <gtest/gtest.h>

#include "jobs/command_line.h"
#include "jobs/comment_step.h"
#include "jobs/manager.h"
#include "local_jobs.h"
#include "platform/name_length.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

struct LongNames : testing::LocalJobs {
  void SetUp() override {
    LocalJobs::SetUp();
    testing::make_mp4(www / "clip.mp4");
    testing::write_simple_vtt(www / "ko.vtt", "안녕하세요");
  }

  Json run(std::string const& title, std::string const& mode) {
    testing::write_file(www / "page.html",
                        testing::html_page(title, {{"clip.mp4", "video/mp4", {{"ko", "ko.vtt"}}}}));
    Manager m(box.settings(), box.tool_cache(), 2, parts());
    auto job = m.add(srv.url("/page.html"), opts({{"mode", mode}}));
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 180));
    return job->as_dict();
  }

  void expect_all_names_fit() {
    for (auto const& e : fs::directory_iterator(out)) {
      std::string name = e.path().filename().string();
      EXPECT_LE(platform::name_length(name), platform::name_limit()) << name;
    }
  }
};

TEST_F(LongNames, HundredKoreanCharactersWithSubtitleTextAllSaved) {
  std::string title;
  for (int i = 0; i < 100; ++i) title += (i % 2 ? "의" : "강");
  ASSERT_EQ(title.size(), 300u);
  Json d = run(title, "video_subs");
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  EXPECT_EQ(d["warning"], "") << d.dump(1);
  std::set<std::string> stems;
  bool video = false, text = false;
  for (auto const& f : d["files"]) {
    fs::path p = f.get<std::string>();
    EXPECT_TRUE(fs::exists(p)) << p;
    video = video || p.extension() == ".mp4";
    text = text || p.extension() == ".txt";
    std::string stem = p.filename().string();
    stems.insert(stem.substr(0, stem.find('.')));
  }
  EXPECT_TRUE(video && text) << d.dump(1);
  EXPECT_EQ(stems.size(), 1u) << d.dump(1);
  // Cut between characters, and no further than it had to be.
  std::string stem = *stems.begin();
  EXPECT_EQ(stem, platform::cut_name(title, stem_budget() - ID_BYTES - 3));
  EXPECT_GT(stem.size(), 140u);
  expect_all_names_fit();
}

TEST_F(LongNames, CharactersThatNamesWidenStillFit) {
  std::string title;
  for (int i = 0; i < 50; ++i) title += "?*";  // each becomes a three-byte full-width form
  title += "강의";
  Json d = run(title, "video_subs");
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["title"], title + " (1)");  // the title itself keeps its characters
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  EXPECT_FALSE(d["files"].empty());
  expect_all_names_fit();
}

TEST(LongNameStems, CommentFilesFitAndFollowTheVideo) {
  std::string title;
  for (int i = 0; i < 100; ++i) title += "댓";
  std::string stem = comment_stem(title);
  EXPECT_LE(platform::name_length(stem + ".xlsx.0123456789abcdef.vellomi-tmp"), platform::name_limit());
  EXPECT_EQ(stem.substr(stem.size() - std::string(" - 댓글").size()), " - 댓글");
}

}  // namespace
}  // namespace vellomi::jobs
