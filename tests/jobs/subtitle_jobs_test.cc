// Whole jobs with the real yt-dlp and ffmpeg: a local page with a video and
// Korean and English <track> subtitles, in every mode of the download form.
#include <gtest/gtest.h>

#include <algorithm>

#include "jobs/local_jobs.h"
#include "jobs/manager.h"
#include "jobs/routes.h"
#include "subtitles/sub_fixtures.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

using namespace subtitles::test;
using vellomi::testing::wait_for;

// Returns the file names in a folder in sorted order, because a directory iterator gives them in
// no fixed order and the tests compare them with literal lists. The error_code overload turns a
// folder that cannot be opened, such as one that was never created, into an empty list instead of
// an exception.
std::vector<std::string> names_in(fs::path const& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto const& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Counts the streams whose probe line does not start with "subtitle:". The tests expect 2 both
// with the Korean track inside and after it is taken out, which shows that neither change dropped
// or doubled another stream.
std::size_t non_sub_count(fs::path const& file) {
  auto streams = vellomi::testing::probe_streams(file);
  return std::count_if(streams.begin(), streams.end(),
                       [](std::string const& s) { return !s.starts_with("subtitle:"); });
}

struct SubtitleJobs : vellomi::testing::LocalJobs {
  void SetUp() override {
    LocalJobs::SetUp();
    vellomi::testing::make_mp4(www / "clip.mp4");
    // The second cue starts three seconds after the first ends; the tests below expect the two as
    // separate paragraphs with a blank line between them.
    vellomi::testing::write_vtt(www / "ko.vtt",
                                {{0.0, 1.0, "안녕하세요"}, {4.0, 5.0, "반갑습니다"}});
    vellomi::testing::write_vtt(www / "en.vtt", {{0.0, 1.0, "Hello"}});
    vellomi::testing::write_file(
        www / "page.html",
        vellomi::testing::html_page(
            "강의", {{"clip.mp4", "video/mp4", {{"ko", "ko.vtt"}, {"en", "en.vtt"}}}}));
  }

  // Queues the page and blocks until the job finishes, so two calls in one test never overlap even
  // though the manager has two slots. The wait is checked with EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value; after a timeout the caller gets a
  // job that is still unfinished.
  std::shared_ptr<Job> run(Manager& m, std::string const& mode, bool embed) {
    auto job = m.add(srv.url("/page.html"), opts({{"mode", mode}, {"embed_subs", embed}}));
    EXPECT_TRUE(wait_for([&] { return vellomi::testing::finished(*job); }, 180));
    return job;
  }
};

TEST_F(SubtitleJobs, VideoWithEmbeddingThenWithout) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  // The page offers both languages, but only the Korean track is expected in the result.
  auto job = run(m, "video_subs", true);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  EXPECT_EQ(d["embedded"], true);
  fs::path video = out / "강의 (1).mp4";
  fs::path text = out / "강의 (1).txt";
  // No .srt beside it: the track is inside, its text beside.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"강의 (1).mp4", "강의 (1).txt"}));
  EXPECT_EQ(d["files"], Json::array({video.string(), text.string()}));
  auto subs = probe_subs(video);
  ASSERT_EQ(subs.size(), 1u) << d.dump(1) << "\n" << dump_json(Json(job->log));
  // The page marks the track "ko"; inside the mp4 it carries the three-letter code.
  EXPECT_EQ(subs[0].language, "kor");
  EXPECT_EQ(subs[0].handler, "유튜브 자막 (한국어)");
  EXPECT_TRUE(subs[0].is_default);
  EXPECT_EQ(non_sub_count(video), 2u);

  // yt-dlp names the page's only video after the page with its position.
  // The same address with embedding off takes the track out again.
  auto again = run(m, "video", false);
  Json a = again->as_dict();
  EXPECT_EQ(a["state"], "done") << a.dump(1);
  EXPECT_EQ(a["phase"], "이미 있던 영상에서 자막을 뺐습니다") << a.dump(1);
  EXPECT_EQ(sub_langs(video), std::vector<std::string>{});
  EXPECT_EQ(non_sub_count(video), 2u);
  // The .txt left by the first run must survive, though this run's mode asks for no text.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"강의 (1).mp4", "강의 (1).txt"}));
}

// "영상" fetches no subtitle, so there is none to put in, whatever the
// saved embed_subs says.
TEST_F(SubtitleJobs, VideoModeFetchesNoSubtitleWhateverEmbedSays) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run(m, "video", true);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  EXPECT_EQ(d["embedded"], false);
  EXPECT_EQ(d["warning"], "");
  fs::path video = out / "강의 (1).mp4";
  EXPECT_EQ(names_in(out), std::vector<std::string>{"강의 (1).mp4"});
  EXPECT_EQ(sub_langs(video), std::vector<std::string>{});
  for (auto const& line : job->log) EXPECT_EQ(line.find("subtitle"), std::string::npos) << line;
  // The server's own counters prove that neither track was requested, which a look at the output
  // folder alone could not show.
  EXPECT_EQ(srv.hits("/ko.vtt"), 0);
  EXPECT_EQ(srv.hits("/en.vtt"), 0);
}

TEST_F(SubtitleJobs, VideoSubsLeavesTheVideoAndItsText) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run(m, "video_subs", false);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"강의 (1).mp4", "강의 (1).txt"}));
  EXPECT_EQ(d["files"],
            Json::array({(out / "강의 (1).mp4").string(), (out / "강의 (1).txt").string()}));
  // The saved file starts with the UTF-8 byte order mark, while the text returned by the route
  // below has none.
  EXPECT_EQ(vellomi::testing::read_file(out / "강의 (1).txt"),
            "\xEF\xBB\xBF안녕하세요\n\n반갑습니다");

  auto reply = route_subtext(m, Json{{"id", job->id}});
  // "chars" counts characters, not bytes: 5 + 2 newlines + 5 = 12, where the same text takes 32
  // bytes in UTF-8.
  EXPECT_EQ(reply.body, (Json{{"ok", true}, {"text", "안녕하세요\n\n반갑습니다"}, {"chars", 12}}));
}

TEST_F(SubtitleJobs, SubsLeavesTheSrtAndItsText) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run(m, "subs", false);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  // Here the .srt stays, with its language in the name, and no video is left beside it.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"강의 (1).ko.srt", "강의 (1).txt"}));
  EXPECT_EQ(d["files"],
            Json::array({(out / "강의 (1).ko.srt").string(), (out / "강의 (1).txt").string()}));
  EXPECT_EQ(vellomi::testing::read_file(out / "강의 (1).txt"),
            "\xEF\xBB\xBF안녕하세요\n\n반갑습니다");
}

}  // namespace
}  // namespace vellomi::jobs
