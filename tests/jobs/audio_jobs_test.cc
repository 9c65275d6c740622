// Whole jobs with the real yt-dlp and ffmpeg: sound only in M4A and MP3, the
// tags, chapters and cover of a video kept through the subtitle remux, a
// subtitle language picked among automatic captions, and a part of a longer
// video. The address is a YouTube one whose prepared document the real
// yt-dlp loads (support/stand_in.h), since the generic extractor of a local
// page gives neither chapters nor automatic captions; every file it names is
// served on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "jobs/local_jobs.h"
#include "jobs/manager.h"
#include "subtitles/sub_fixtures.h"
#include "support/media.h"
#include "support/stand_in.h"

namespace vellomi::jobs {
namespace {

using namespace subtitles::test;
using vellomi::testing::MediaFacts;
using vellomi::testing::probe_facts;
using vellomi::testing::StandInVideo;
using vellomi::testing::wait_for;

std::vector<std::string> names_in(fs::path const& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto const& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct AudioJobs : vellomi::testing::LocalJobs {
  StandInVideo video;
  std::unique_ptr<ToolPath> tools;

  void SetUp() override {
    LocalJobs::SetUp();
    vellomi::testing::make_jpeg(www / "thumb.jpg");
    video.thumbnail_url = srv.url("/thumb.jpg");
  }

  // The media served, then the yt-dlp that loads the stand-in's document.
  void serve(vellomi::testing::Mp4Options const& media = {}) {
    vellomi::testing::make_mp4(www / "clip.mp4", media);
    // The sound alone, as a site offers it beside the video: AAC in M4A.
    ASSERT_EQ(run_tool({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-i", (www / "clip.mp4").string(),
                        "-vn", "-c:a", "copy", (www / "sound.m4a").string()}),
              0);
    video.media_url = srv.url("/clip.mp4");
    video.audio_url = srv.url("/sound.m4a");
    video.duration = media.seconds;
    tools = std::make_unique<ToolPath>(box, std::vector<std::string>{"ffmpeg", "ffprobe"});
    vellomi::testing::stand_in_ytdlp(tools->dir(), video, box.root() / "standin.info.json");
  }

  std::shared_ptr<Job> run(Manager& m, Json const& extra) {
    auto job = m.add(video.webpage_url(), opts(extra));
    EXPECT_TRUE(wait_for([&] { return vellomi::testing::finished(*job); }, 180));
    return job;
  }

  // date: the upload date in full, or its year where the tag holds only
  // that (ID3 version 2.3 in an MP3).
  void expect_tags(MediaFacts const& facts, bool with_description, std::string const& date) {
    EXPECT_EQ(facts.tags.count("title") ? facts.tags.at("title") : "", video.title);
    EXPECT_EQ(facts.tags.count("artist") ? facts.tags.at("artist") : "", video.uploader);
    EXPECT_EQ(facts.tags.count("date") ? facts.tags.at("date") : "", date);
    if (with_description) {
      EXPECT_EQ(facts.tags.count("description") ? facts.tags.at("description") : "", video.description);
      EXPECT_EQ(facts.tags.count("comment") ? facts.tags.at("comment") : "", video.webpage_url());
    }
  }
};

TEST_F(AudioJobs, SoundOnlyAsM4aKeepsTheAacAsItIs) {
  serve();
  Manager m(box.settings(), box.tool_cache(), 1, parts());
  auto job = run(m, {{"mode", "audio"}, {"audio_format", "m4a"}});
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1) << dump_json(Json(job->log));
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  fs::path const file = out / (video.title + ".m4a");
  EXPECT_EQ(names_in(out), std::vector<std::string>{file.filename().string()}) << d.dump(1);
  EXPECT_EQ(d["files"], Json::array({file.string()}));
  MediaFacts facts = probe_facts(file);
  EXPECT_EQ(facts.audio_codec, "aac");
  EXPECT_EQ(facts.streams, std::vector<std::string>{"audio:aac"});
  EXPECT_TRUE(facts.cover);
  expect_tags(facts, false, video.upload_date);
  // The AAC offered alone was taken, not the video's.
  EXPECT_EQ(srv.hits("/sound.m4a") > 0, true);
  EXPECT_EQ(srv.hits("/clip.mp4"), 0);
}

TEST_F(AudioJobs, SoundOnlyAsMp3AtTheChosenRate) {
  serve();
  Manager m(box.settings(), box.tool_cache(), 1, parts());
  auto job = run(m, {{"mode", "audio"}, {"audio_format", "mp3"}, {"audio_quality", "128k"}});
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1) << dump_json(Json(job->log));
  fs::path const file = out / (video.title + ".mp3");
  EXPECT_EQ(names_in(out), std::vector<std::string>{file.filename().string()}) << d.dump(1);
  MediaFacts facts = probe_facts(file);
  EXPECT_EQ(facts.audio_codec, "mp3");
  // ffmpeg's encoder at a constant rate: within a few kbit/s of the asked one.
  EXPECT_NEAR(static_cast<double>(facts.audio_bit_rate), 128000.0, 8000.0);
  EXPECT_TRUE(facts.cover);
  expect_tags(facts, false, video.upload_date.substr(0, 4));
}

TEST_F(AudioJobs, AVideoCarriesTagsChaptersAndCoverThroughThePickedSubtitle) {
  video.chapters = {{0, 2, "처음"}, {2, 4, "끝"}};
  video.subtitles = {{"ko", srv.url("/ko.vtt")}};
  video.automatic_captions = {{"ja", srv.url("/ja.vtt")}, {"en", srv.url("/en.vtt")}};
  vellomi::testing::write_vtt(www / "ko.vtt", {{0.0, 1.0, "안녕하세요"}});
  vellomi::testing::write_vtt(www / "ja.vtt", {{0.0, 0.5, "こんにちは"}, {3.5, 3.9, "さようなら"}});
  vellomi::testing::write_vtt(www / "en.vtt", {{0.0, 1.0, "Hello"}});
  vellomi::testing::Mp4Options media;
  media.seconds = 4;
  serve(media);
  Manager m(box.settings(), box.tool_cache(), 1, parts());
  auto job = run(m, {{"mode", "video_subs"}, {"embed_subs", true}, {"sub_lang", "ja"}, {"embed_meta", true}});
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1) << dump_json(Json(job->log));
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  EXPECT_EQ(d["embedded"], true);
  fs::path const file = out / (video.title + ".mp4");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{video.title + ".mp4", video.title + ".txt"}));
  // Only the picked language was asked for: no bulk fetch of the others.
  EXPECT_GT(srv.hits("/ja.vtt"), 0);
  EXPECT_EQ(srv.hits("/ko.vtt"), 0);
  EXPECT_EQ(srv.hits("/en.vtt"), 0);
  auto subs = probe_subs(file);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].language, "jpn");
  EXPECT_EQ(subs[0].handler, "유튜브 자막 (日本語)");
  EXPECT_TRUE(subs[0].is_default);
  EXPECT_EQ(vellomi::testing::read_file(out / (video.title + ".txt")), "\xEF\xBB\xBFこんにちは\n\nさようなら");

  MediaFacts facts = probe_facts(file);
  expect_tags(facts, true, video.upload_date);
  ASSERT_EQ(facts.chapters.size(), 2u);
  EXPECT_EQ(facts.chapters[0].title, "처음");
  EXPECT_EQ(facts.chapters[1].title, "끝");
  EXPECT_NEAR(facts.chapters[1].start, 2.0, 0.05);
  EXPECT_TRUE(facts.cover);
  EXPECT_EQ(std::count(facts.streams.begin(), facts.streams.end(), "data:bin_data"), 1) << facts.streams.size();
}

TEST_F(AudioJobs, TagsOffLeavesAPlainVideo) {
  video.chapters = {{0, 1, "처음"}, {1, 2, "끝"}};
  vellomi::testing::Mp4Options media;
  media.seconds = 2;
  serve(media);
  Manager m(box.settings(), box.tool_cache(), 1, parts());
  auto job = run(m, {{"mode", "video"}, {"embed_meta", false}});
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1) << dump_json(Json(job->log));
  fs::path const file = out / (video.title + ".mp4");
  EXPECT_EQ(names_in(out), std::vector<std::string>{file.filename().string()});
  MediaFacts facts = probe_facts(file);
  EXPECT_FALSE(facts.cover);
  EXPECT_TRUE(facts.chapters.empty());
  EXPECT_EQ(facts.tags.count("artist"), 0u);
  EXPECT_EQ(srv.hits("/thumb.jpg"), 0);
}

TEST_F(AudioJobs, APartOfALongerVideoIsNamedByItsRange) {
  vellomi::testing::Mp4Options media;
  media.seconds = 12;
  media.keyframe_every = 15;  // one a second, so a cut at keyframes lands within one
  serve(media);
  struct Case {
    Json opts;
    std::string name;
    double length;
  };
  Case const cases[] = {
      {{{"mode", "video"}, {"section", {{"start", 3}, {"end", 8}}}}, video.title + " (0m03s-0m08s).mp4", 5},
      {{{"mode", "audio"}, {"section", {{"start", 2}, {"end", 9}}}}, video.title + " (0m02s-0m09s).m4a", 7},
  };
  Manager m(box.settings(), box.tool_cache(), 1, parts());
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = run(m, c.opts);
    Json d = job->as_dict();
    EXPECT_EQ(d["state"], "done") << d.dump(1) << dump_json(Json(job->log));
    fs::path const file = out / c.name;
    ASSERT_TRUE(fs::exists(file)) << dump_json(Json(names_in(out)));
    EXPECT_NEAR(probe_facts(file).duration, c.length, 1.0);
  }
  // Then the whole video: a part never takes its name, nor stands for it.
  auto whole = run(m, {{"mode", "video"}});
  EXPECT_EQ(whole->as_dict()["state"], "done");
  fs::path const full = out / (video.title + ".mp4");
  ASSERT_TRUE(fs::exists(full)) << dump_json(Json(names_in(out)));
  EXPECT_NEAR(probe_facts(full).duration, 12.0, 0.5);
  EXPECT_EQ(names_in(out).size(), 3u);
}

}  // namespace
}  // namespace vellomi::jobs
