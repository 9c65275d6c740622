// Outside text is data: an address, a title or a planted link never reaches
// a file the job did not make. Whole jobs with the real yt-dlp and ffmpeg
// against pages served on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>

#include "jobs/manager.h"
#include "jobs/work_folder.h"
#include "local_jobs.h"
#include "support/media.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

// Percent-encodes every byte but letters and digits, so that the text
// reaches yt-dlp's generic id as it is ("/" included).
std::string encoded(std::string const& text) {
  static char const* const hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c))
      out += static_cast<char>(c);
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// Every regular file below `dir` with its bytes.
std::map<std::string, std::string> contents(fs::path const& dir) {
  std::map<std::string, std::string> all;
  for (auto const& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) all[e.path().string()] = testing::read_file(e.path());
  return all;
}

struct OutsideText : testing::LocalJobs {
  fs::path victims = box.root() / "Documents";

  void SetUp() override {
    LocalJobs::SetUp();
    testing::make_mp4(www / "clip.mp4");
    testing::write_simple_vtt(www / "ko.vtt", "안녕하세요");
    testing::write_file(www / "p.html",
                        testing::html_page("강의", {{"clip.mp4", "video/mp4", {{"ko", "ko.vtt"}}}}));
    for (char const* name : {"thesis.final.docx", "photo.full.jpg", "notes.fr.txt", "backup.tar.part",
                             "backup.tar.ytdl", "thesis.final.part", "photo.full.ytdl"})
      testing::write_file(victims / name, std::string("keep ") + name);
    testing::Mp4Options with_sub;
    with_sub.sub_language = "kor";
    testing::make_mp4(victims / "unrelated.mp4", with_sub);
  }

  std::shared_ptr<Job> run_one(Manager& m, std::string const& url, Json extra = Json::object()) {
    auto job = m.add(url, opts(extra));
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 180)) << job->as_dict().dump(1);
    return job;
  }

  // The job ended as a plain one would, its files are regular files in the
  // download folder, and nothing else was written there but them.
  void expect_plain_done(Job const& job) {
    Json d = job.as_dict();
    EXPECT_EQ(d["state"], "done") << d.dump(1);
    EXPECT_EQ(d["phase"], "완료") << d.dump(1);
    EXPECT_FALSE(d["files"].empty()) << d.dump(1);
    for (auto const& f : d["files"]) {
      fs::path p = f.get<std::string>();
      EXPECT_TRUE(file_inside(p, out)) << p;
      EXPECT_EQ(fs::canonical(p).parent_path(), fs::canonical(out)) << p;
    }
  }
};

// The generic extractor keeps the address's query in the id; a line break
// in it once made whole lines of the address's choosing. The "." at the end
// keeps yt-dlp's own extension cut off the forged lines.
TEST_F(OutsideText, ForgedLinesInAnAddressTouchNoFileOutside) {
  auto const before = contents(victims);
  std::string const v = victims.string();
  std::string const forged = std::string("1\n") +
                             "@F@" + v + "/unrelated.mp4\n" +
                             "@F@[\"" + v + "/thesis.final.docx\"]\n" +
                             "[download] Destination: " + v + "/backup.tar\n" +
                             "[download] Destination: ../Documents/thesis.final\n" +
                             "[download] ../Documents/photo.full.jpg has already been downloaded\n" +
                             "[info] Writing video subtitles to: " + v + "/notes.fr.txt\n" +
                             "[Merger] Merging formats into \"" + v + "/photo.full\"\n" +
                             "ERROR: No space left on device\n.x";
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m, srv.url("/p.html?x=" + encoded(forged)), {{"mode", "video_subs"}, {"embed_subs", true}});
  expect_plain_done(*job);
  EXPECT_EQ(job->as_dict()["error"], "");
  EXPECT_EQ(contents(victims), before);
  // Nor when the job goes, taking what it made with it.
  m.remove(job->id);
  EXPECT_EQ(contents(victims), before);
  EXPECT_EQ(testing::probe_streams(victims / "unrelated.mp4"),
            (std::vector<std::string>{"video:h264", "audio:aac", "subtitle:mov_text"}));
}

// Another account may write into a shared download folder and plant links
// at names it can foresee: the coming ".part" name, the finished name, the
// remux's temporary name. Every target stays as it was; the video is saved.
TEST_F(OutsideText, PlantedLinksRedirectNoWrite) {
  fs::create_directories(out);
  auto const before = contents(victims);
  fs::path const notes = victims / "notes.fr.txt";
  Manager m(box.settings(), box.tool_cache(), 1, parts());
  // Learn the names yt-dlp gives this page's video.
  auto first = run_one(m, srv.url("/p.html"));
  ASSERT_EQ(first->get_state(), JobState::done) << first->as_dict().dump(1);
  fs::path saved = first->locked([](Job const& j) { return j.video_path; });
  std::string stem = saved.stem().string();
  m.remove(first->id);
  fs::remove(saved);
  ASSERT_TRUE(fs::is_empty(out));
  std::string const id_stem = stem + " [p-1]";  // the generic id of the page's first video
  for (std::string const& name : {id_stem + ".mp4.part", id_stem + ".mp4", stem + ".mp4", stem + ".mp4.ytdl"})
    fs::create_symlink(notes, out / name);

  auto job = m.add(srv.url("/p.html"), opts({{"mode", "video_subs"}, {"embed_subs", true}}));
  // The remux's temporary name of old, beside the video, with the job's id.
  fs::create_symlink(notes, out / (stem + ".mp4." + job->id + ".vellomi-tmp"));
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 180)) << job->as_dict().dump(1);
  expect_plain_done(*job);
  EXPECT_TRUE(job->as_dict()["embedded"].get<bool>()) << job->as_dict().dump(1);
  EXPECT_EQ(contents(victims), before);
  std::string video = job->locked([](Job const& j) { return j.video_path; });
  EXPECT_EQ(fs::path(video).filename(), id_stem + " (2).mp4") << video;
  EXPECT_EQ(testing::probe_streams(video),
            (std::vector<std::string>{"video:h264", "audio:aac", "subtitle:mov_text"}));
  for (auto const& e : fs::directory_iterator(out))
    EXPECT_FALSE(e.path().filename().string().starts_with(WORK_PREFIX)) << e.path();
}

// However the download folder is spelled, the job saves into the folder it
// names and says so.
TEST_F(OutsideText, EverySpellingOfTheFolderEndsDone) {
  fs::path disk = box.root() / "disk";
  fs::create_directories(disk / "sub");
  fs::create_directory_symlink(disk, box.root() / "Downloads");
  std::string const root = box.root().string();
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  for (std::string const& spelled : {root + "/Downloads", root + "/Downloads/sub", root + "//disk",
                                     root + "/./disk/sub", root + "/disk/sub/../sub2"}) {
    SCOPED_TRACE(spelled);
    auto job = m.add(srv.url("/p.html"), opts({{"outdir", spelled}, {"mode", "video_subs"}}));
    ASSERT_TRUE(wait_for([&] { return finished(*job); }, 180)) << job->as_dict().dump(1);
    Json d = job->as_dict();
    EXPECT_EQ(d["state"], "done") << d.dump(1);
    EXPECT_EQ(d["phase"], "완료") << d.dump(1);
    ASSERT_EQ(d["files"].size(), 2u) << d.dump(1);  // the video and its subtitle text
    for (auto const& f : d["files"]) {
      fs::path p = f.get<std::string>();
      EXPECT_TRUE(fs::is_regular_file(p)) << p;
      EXPECT_EQ(p.parent_path(), fs::canonical(fs::path(spelled))) << p;
    }
    m.remove(job->id);
    for (auto const& f : d["files"]) fs::remove(f.get<std::string>());
  }
}

// yt-dlp dates a file by the server's Last-Modified: a subtitle fetched a
// moment ago may say it is years old. It is the job's own all the same, by
// where it was written, so nothing about it is a leftover.
TEST_F(OutsideText, AnOldLastModifiedSubtitleIsTheJobsOwn) {
  std::string const vtt = testing::read_file(www / "ko.vtt");
  srv.on("/ko.vtt", [vtt](testing::Request const&) {
    testing::Response r;
    r.headers = {{"Content-Type", "text/vtt"}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}};
    r.body = vtt;
    return r;
  });
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m, srv.url("/p.html"), {{"mode", "video_subs"}, {"embed_subs", true}});
  expect_plain_done(*job);
  Json d = job->as_dict();
  EXPECT_TRUE(d["embedded"].get<bool>()) << d.dump(1);
  EXPECT_EQ(job->legacy_subs, 0);
  auto video = job->locked([](Job const& j) { return j.video_path; });
  EXPECT_EQ(testing::probe_streams(video),
            (std::vector<std::string>{"video:h264", "audio:aac", "subtitle:mov_text"}));
}

}  // namespace
}  // namespace vellomi::jobs
