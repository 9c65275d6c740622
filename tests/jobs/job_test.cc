/*
 * Checks how a Job turns the output of yt-dlp into progress, titles and errors, and how its end is
 * decided from the files it has. Output lines go straight into feed() with no process behind them,
 * while files come only from collect_work_files() and adopt_existing(). decide_outcome() then sets
 * state, phase, error and warning from what is on disk and from the exit code. A Job gathers state
 * with each call, so table cases start with a new one.
 */
#include "jobs/job.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/pipeline.h"
#include "jobs/work_folder.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::write_file;
using subtitles::SubAction;

// The unit separator character. Lines that use it between fields must be ignored, while inside a
// JSON field it is ordinary data.
std::string const S(1, '\x1f');

jobs::OptionsPtr opts_of(Json j) { return jobs::shared_options(std::move(j)); }

// A field as yt-dlp's "j" conversion prints it: "NA" when absent, a number
// as its digits, anything else as a JSON string.
std::string field(std::string const& x) {
  // NA goes out bare, without quotes, although that is not valid JSON; feed() has to cope with it
  // in this form.
  if (x == "NA") return x;
  // "200" parses as a number and stays as it is. "nan" does not parse, so it goes out as a quoted
  // text and reaches the Job as a string.
  Json n = Json::parse(x, nullptr, false);
  if (!n.is_discarded() && n.is_number()) return x;
  return Json(x).dump();
}

// A machine line ("@D@", "@P@", "@I@") from its fields.
std::string machine(std::string const& mark, std::vector<std::string> const& f) {
  // For example, the fields downloading, 200 and NA after the mark @D@ give
  // @D@["downloading",200,NA].
  std::string line = mark + "[";
  for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "," : "") + field(f[i]);
  return line + "]";
}
std::string dl(std::vector<std::string> const& f) { return machine("@D@", f); }
std::string pp(std::vector<std::string> const& f) { return machine("@P@", f); }

TEST(JobRecord, NewJobAndSnapshotMembers) {
  Job job("https://youtu.be/abcdefghijk",
          opts_of({{"mode", "video"}, {"quality", "720"}, {"yt_api_key", "SECRET"},
                   {"cookies", "firefox"}, {"outdir", "/x"}}));
  // Twelve lowercase hexadecimal digits, so the id can be part of a folder name as it stands.
  EXPECT_EQ(job.id.size(), 12u);
  EXPECT_EQ(job.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A job may be made without options; two jobs must still differ in their ids.
  Job other("u", nullptr);
  EXPECT_NE(job.id, other.id);

  Json d = job.as_dict();
  std::vector<std::string> keys;
  // The names are compared in their order and in full, so a member added to as_dict(), removed
  // from it or moved has to be changed here as well.
  for (auto const& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "state", "phase", "title", "percent",
                                            "speed", "eta", "downloaded", "total", "item", "items",
                                            "files", "error", "detail", "warning", "created", "embedded",
                                            "recovered", "opts"}));
  EXPECT_EQ(d["state"], "queued");
  EXPECT_EQ(d["phase"], "대기 중");
  // Until a line names the video, the address serves as the title.
  EXPECT_EQ(d["title"], job.url);
  EXPECT_TRUE(d["eta"].is_null());
  // Choices the request did not give show their defaults.
  EXPECT_EQ(d["opts"], (Json{{"mode", "video"}, {"quality", "720"}, {"outdir", "/x"},
                             {"embed_subs", false}, {"want_comments", false}}));
  // The complete dump is searched, so the key and the cookie choice may not turn up in any member.
  std::string all = d.dump();
  EXPECT_EQ(all.find("SECRET"), std::string::npos);
  EXPECT_EQ(all.find("firefox"), std::string::npos);
}

TEST(JobRecord, PercentToATenth) {
  Job job("u", nullptr);
  job.set_pct(33.333);
  EXPECT_DOUBLE_EQ(job.as_dict()["percent"].get<double>(), 33.3);
  // pct_span is the share of the bar the current stage may fill: 50 percent of a span of 65 gives
  // 32.5.
  job.pct_span = 65;
  job.set_pct(50);
  EXPECT_DOUBLE_EQ(job.percent, 32.5);
  // Input is held between 0 and 100 before it is scaled, so 150 ends at the full span of 65 and -3
  // at 0.
  job.set_pct(150);
  EXPECT_DOUBLE_EQ(job.percent, 65);
  job.set_pct(-3);
  EXPECT_DOUBLE_EQ(job.percent, 0);
}

TEST(Feed, DownloadLines) {
  struct Case {
    char const* name;
    std::vector<std::string> fields;
    double stage;  // expected percent (span 100), -1: unchanged from 7.0
    long long downloaded, total;
    std::string phase;
  };
  // The fields are status, bytes received, total, estimated total, speed, seconds left, fragment,
  // fragment count, item, item count and title. Without a total the estimate is used: 200 of 800
  // is 25 percent. Without either the fragments are: 3 of 12 is 25 as well. A full download stops
  // at 99.9, because 100 is set by decide_outcome().
  Case const cases[] = {
      {"estimate", {"downloading", "200", "NA", "800", "1000", "3", "NA", "NA", "NA", "NA", "t"}, 25, 200, 800, "받는 중"},
      {"fragments", {"downloading", "NA", "NA", "NA", "NA", "NA", "3", "12", "NA", "NA", "t"}, 25, 0, 0, "받는 중"},
      {"complete", {"downloading", "500", "500", "NA", "1", "0", "NA", "NA", "NA", "NA", "t"}, 99.9, 500, 500, "받는 중"},
      {"no size", {"downloading", "100", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "t"}, -1, 100, 0, "받는 중"},
      {"finished", {"finished", "500", "500", "NA", "9000", "4", "NA", "NA", "NA", "NA", "t"}, 99.9, 500, 500, "처리 중"},
      {"nan", {"downloading", "nan", "NaN", "x", "NA", "NA", "NA", "NA", "NA", "NA", "t"}, -1, 0, 0, "받는 중"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Job job("u", nullptr);
    // Starting at 7 makes it visible when a line without any usable size leaves the percent alone,
    // which the table marks with -1.
    job.percent = 7.0;
    // The line end is part of the input here, so feed() has to strip it before it reads the list.
    job.feed(dl(c.fields) + "\r\n");
    EXPECT_DOUBLE_EQ(job.percent, c.stage < 0 ? 7.0 : c.stage);
    EXPECT_EQ(job.downloaded, c.downloaded);
    EXPECT_EQ(job.total, c.total);
    EXPECT_EQ(job.phase, c.phase);
    // Progress lines are kept out of the log, where they would soon push out the lines that
    // explain a failure.
    EXPECT_TRUE(job.log.empty());
  }
  Job job("u", nullptr);
  job.feed(dl({"downloading", "1", "10", "NA", "2048.5", "17.9", "NA", "NA", "2", "5", "t"}));
  EXPECT_DOUBLE_EQ(job.speed, 2048.5);
  // The seconds left are cut to a whole number, not rounded: 17.9 becomes 17.
  EXPECT_EQ(job.eta, 17);
  EXPECT_EQ(job.item, 2);
  EXPECT_EQ(job.items, 5);
  // A finished download has no speed and no time left, so both are cleared even though the line
  // still carries values.
  job.feed(dl({"finished", "10", "10", "NA", "2048.5", "1", "NA", "NA", "NA", "NA", "t"}));
  EXPECT_EQ(job.speed, 0.0);
  EXPECT_FALSE(job.eta.has_value());
  EXPECT_EQ(job.item, 2);  // "NA" keeps the position
}

TEST(Feed, TitlesAndShortLines) {
  Job job("https://x/y", nullptr);
  // A progress line needs at least eleven fields. Shorter ones are dropped whole, so the count of
  // received bytes stays 0 as well.
  job.feed(dl({"downloading", "1", "2"}));  // too few fields
  job.feed(dl({"downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA"}));  // 10 fields
  job.feed("@D@" + S + "downloading" + S + "1" + S + "2");  // no JSON list
  EXPECT_EQ(job.title, "https://x/y");
  EXPECT_EQ(job.downloaded, 0);
  job.feed(dl({"downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA"}));
  EXPECT_EQ(job.title, "https://x/y");  // "NA" is no title
  // A control character in a title is kept as it is; it does not split the field.
  job.feed(dl({"downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "a" + S + "b"}));
  EXPECT_EQ(job.title, "a" + S + "b");
  job.feed(dl({"downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "다른 제목"}));
  EXPECT_EQ(job.title, "다른 제목");  // always replaced, not only while untitled
  // An entry of a playlist: the playlist's title names the job, whatever the entry.
  for (auto entry : {"첫 영상", "둘째 영상"}) {
    // The twelfth field is the playlist's title and goes before the entry's own title in the
    // eleventh.
    job.feed(dl({"downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "1", "2", entry, "내 재생목록"}));
    EXPECT_EQ(job.title, "내 재생목록");
  }
  job.feed(dl({"downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "혼자인 영상", "NA"}));
  EXPECT_EQ(job.title, "혼자인 영상");
}

TEST(Feed, PostProcessingAndFinalPaths) {
  struct Case {
    std::string line;
    std::string phase;
  };
  Case const cases[] = {
      {pp({"started", "FFmpegMerger"}), "영상·음성 합치는 중"},
      {pp({"started", "Merger"}), "영상·음성 합치는 중"},
      {pp({"started", "SubtitlesConvertor"}), "자막 변환 중"},
      {pp({"started", "MoveFiles"}), "정리하는 중"},
      {pp({"started", "FixupM3u8"}), "파일 손보는 중"},
      {pp({"started", "Whatever"}), "처리 중"},
      // The engine's own title forms before naming: no phase of its own.
      {pp({"started", "MetadataParser"}), "대기 중"},
      {pp({"finished", "FFmpegMerger"}), "대기 중"},
      {pp({"started"}), "대기 중"},
      {"@P@" + S + "started" + S + "Merger", "대기 중"},  // not a JSON list
  };
  for (auto const& c : cases) {
    // A new job begins with the waiting phase, so a row that expects this phase shows that the
    // line changed nothing.
    Job job("u", nullptr);
    job.feed(c.line);
    EXPECT_EQ(job.phase, c.phase) << c.line;
    EXPECT_TRUE(job.log.empty());
  }

}

// Which files a job has is read from its work folder, never from a line:
// a title or an address can put any text in yt-dlp's output.
TEST(Feed, NoLineMakesAFileTheJobs) {
  Job job("https://x/y", opts_of({{"outdir", "/dl"}}));
  // These lines name files in many ways: a mark with a bare path, a mark with a list, and the
  // engine's own messages with paths inside and outside the job's folder.
  for (std::string line : {
           "@F@/home/u/thesis.final.docx",
           "@F@[\"/home/u/photo.full.jpg\"]",
           "[download] Destination: ../../Documents/notes.fr.txt",
           "[download] /dl/Clip.mp4 has already been downloaded",
           "[Merger] Merging formats into \"/home/u/backup.tar\"",
           "[info] Writing video subtitles to: /dl/강의.ko-orig.vtt  ",
       })
    job.feed(line);
  EXPECT_TRUE(job.files.empty());
  EXPECT_TRUE(job.partials.empty());
  EXPECT_TRUE(job.video_paths.empty());
  EXPECT_FALSE(job.skipped);
  EXPECT_EQ(job.title, "https://x/y");
  // The last line fed speaks of subtitles, and that sets the phase without the path in it being
  // used.
  EXPECT_EQ(job.phase, "자막 받는 중");  // progress text all the same
  // All six lines are ordinary text to the job, those that begin with @F@ included, so each one
  // lands in the log.
  EXPECT_EQ(job.log.size(), 6u);
}

// An id or a title that holds a line break or the field mark stays inside
// its JSON field: the forged text never becomes a line of its own.
TEST(Feed, ForgedFieldsStayData) {
  Job job("https://x/y", opts_of({{"outdir", "/dl"}}));
  std::string const forged =
      "p\n@F@/etc/passwd\n[download] Destination: /home/u/a.part\nERROR: No space left on device";
  // dump() writes the line breaks as \n inside the quotes, so the whole id travels on one line.
  // Its second field is the file name that belongs to the id.
  job.feed("@I@[" + Json(forged).dump() + "," + Json("영상 [p].mp4").dump() + "]");
  // The quote and the comma in this title would end the field early if they were not escaped.
  job.feed(dl({"downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "제목\",\"x"}));
  EXPECT_EQ(job.title, "제목\",\"x");
  // The forged id contains an error message; had it been read as a line, it would stand here.
  EXPECT_TRUE(job.error.empty());
  EXPECT_TRUE(job.files.empty());
  ASSERT_EQ(job.video_ids.size(), 1u);
  // The id comes back with its line breaks in place, so code that uses it must treat it as
  // arbitrary text.
  EXPECT_EQ(job.video_ids.begin()->second, forged);
  // A field that does not parse is left out; such a line is no longer ours.
  job.feed("@I@[\"unterminated,\"x\"]");
  job.feed("@I@[nonsense,\"name.mp4\"]");
  EXPECT_EQ(job.video_ids.size(), 1u);
}

TEST(Feed, WorkFolderListingGivesFilesAndPartials) {
  Sandbox box;
  Job job("https://x/y", opts_of({{"outdir", box.root().string()}}));
  // The folder is the one the Job works out for itself from its output folder and its id, so the
  // name has to be built the same way here.
  fs::path work = box.root() / (std::string(WORK_PREFIX) + job.id);
  fs::create_directories(work);
  // The first two names are finished files. The other five are leftovers of a download: a single
  // format, its .part file, the .ytdl state, a .temp file and a fragment.
  for (char const* name : {"영상 [p].mp4", "영상 [p].ko.srt", "다음 [q].f137.mp4", "다음 [q].f137.mp4.part",
                           "다음 [q].mp4.ytdl", "다음 [q].temp.mp4", "x.mp4.part-Frag3"})
    write_file(work / path_from_utf8(name), "x");
  write_file(box.root() / "victim.txt", "keep");
  // A link in the work folder is never taken for the job's file.
  if (testing::can_make_symlinks(box.root())) fs::create_symlink(box.root() / "victim.txt", work / "link.mp4");
  job.collect_work_files();
  auto in = [&](char const* n) { return path_to_utf8(work / path_from_utf8(n)); };
  // The files come in the order of their names, so .ko.srt stands before .mp4.
  EXPECT_EQ(job.files, (std::vector<std::string>{in("영상 [p].ko.srt"), in("영상 [p].mp4")}));
  EXPECT_EQ(job.video_paths, std::vector<std::string>{in("영상 [p].mp4")});
  EXPECT_EQ(job.partials.size(), 5u);
  // The stem is the subtitle's name without the language and the extension: "영상 [p].ko.srt" gives
  // "영상 [p]".
  EXPECT_EQ(job.sub_stems, (std::set<std::string>{"영상 [p]"}));
  // The complete work folder goes, finished files included, so they have to be moved out before
  // this call if they are to be kept. The link goes with it but the file it points to stays.
  remove_partials(job);
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(testing::read_file(box.root() / "victim.txt"), "keep");
}

TEST(Feed, TextCaps) {
  Job job("u", nullptr);
  job.feed(dl({"downloading", "1", "2", "NA", "NA", "NA", "NA", "NA", "NA", "NA", std::string(5000, 'T')}));
  // The title is limited in characters, and the ellipsis counts towards the limit; errors and log
  // lines are limited in bytes.
  EXPECT_EQ(cp_length(job.title), TITLE_CAP_CHARS);
  EXPECT_TRUE(job.title.ends_with("\u2026"));
  job.feed("ERROR: " + std::string(300000, 'e'));
  EXPECT_LE(job.error.size(), ERROR_CAP_BYTES);
  job.feed(std::string(300000, 'l'));
  EXPECT_LE(job.log.back().size(), LINE_CAP_BYTES);
  // Korean is cut between characters.
  Job ko("u", nullptr);
  std::string han;
  // Each of these characters takes three bytes in UTF-8, so a cut at a fixed byte could fall
  // inside one and leave invalid text.
  for (int i = 0; i < 5000; ++i) han += "한";
  ko.feed("ERROR: " + han);
  EXPECT_LE(ko.error.size(), ERROR_CAP_BYTES);
  EXPECT_TRUE(is_valid_utf8(ko.error));
}

TEST(Feed, LogKeepsFortyAndErrorsStopAtNineHundred) {
  Job job("u", nullptr);
  for (int i = 1; i <= 50; ++i) job.feed("line " + std::to_string(i));
  ASSERT_EQ(job.log.size(), 40u);
  EXPECT_EQ(job.log.front(), "line 11");
  EXPECT_EQ(job.log.back(), "line 50");

  Job err("u", nullptr);
  err.feed("ERROR: first");
  // Only the text after the first "ERROR:" of a line is taken, with the blanks around it removed.
  // A second "ERROR:" in the same line is plain text.
  err.feed("WARNING: x ERROR:  second ERROR: third  ");
  EXPECT_EQ(err.error, "first\nsecond ERROR: third");
  std::string piece(100, 'x');
  for (int i = 0; i < 20; ++i) err.feed("ERROR: " + piece);
  // The test comes before the append: the last piece takes it past 900.
  EXPECT_GE(cp_length(err.error), 900u);
  // The text holds 25 characters so far and each piece adds 101 with its line break. Eight pieces
  // make 833, still below 900, so the ninth is added and makes 934; the rest are ignored. At worst
  // 899 grows to 1000.
  EXPECT_LT(cp_length(err.error), 1001u);
  std::string before = err.error;
  err.feed("ERROR: more");
  EXPECT_EQ(err.error, before);
  // Empty lines are not logged, with or without a line end.
  Job empty("u", nullptr);
  empty.feed("");
  empty.feed("\r\n");
  EXPECT_TRUE(empty.log.empty());
}

TEST(JobRecord, WantsEmbedAndNames) {
  struct Case {
    Json opts;
    bool video, sub, embed;
  };
  // Without a mode the job wants a video. An unknown mode wants nothing, and the wish to embed
  // counts only where both video and subtitle are fetched.
  Case const cases[] = {
      {Json::object(), true, false, false},
      // Putting a subtitle in belongs to "video_subs", the mode that fetches one.
      {Json{{"mode", "video"}, {"embed_subs", true}}, true, false, false},
      {Json{{"mode", "video_subs"}, {"embed_subs", true}}, true, true, true},
      {Json{{"mode", "video_subs"}}, true, true, false},
      {Json{{"mode", "subs"}, {"embed_subs", true}}, false, true, false},
      {Json{{"mode", "none"}}, false, false, false},
  };
  for (auto const& c : cases) {
    Job job("u", opts_of(c.opts));
    EXPECT_EQ(job.wants(), std::make_pair(c.video, c.sub)) << c.opts.dump();
    EXPECT_EQ(job.embed(), c.embed) << c.opts.dump();
  }
  // The extension is compared without regard to capitals.
  EXPECT_TRUE(Job::is_sub_text(path_from_utf8("/d/제목.TXT")));
  // A text file of comments lies beside the video with the same extension, so its ending in the
  // name must keep it from passing as a subtitle.
  EXPECT_FALSE(Job::is_sub_text(path_from_utf8("/d/제목 - 댓글.txt")));
  EXPECT_FALSE(Job::is_sub_text(path_from_utf8("/d/제목.srt")));
  // A single format's file has ".f" and a format id directly before the extension. The id may hold
  // letters, digits, "-" and "_".
  for (auto p : {"T.f137.mp4", "T.f251.webm", "T.fhls-1_2.mp4", "a.b.f0.m4a"})
    EXPECT_TRUE(Job::is_intermediate(p)) << p;
  // These fail in turn for having no tag, an empty id, no dot before the "f", another part after
  // the tag, and a blank in the id.
  for (auto p : {"T.mp4", "T.f.mp4", "Tf137.mp4", "T.f137.x.mp4", "T.f13 7.mp4"})
    EXPECT_FALSE(Job::is_intermediate(p)) << p;
}

// Gives each case a real folder to work in, because the outcome depends on which of the listed
// files are really on disk.
struct OutcomeFixture : ::testing::Test {
  Sandbox box;
  // A Korean folder: the job's texts and its paths must agree on every system.
  fs::path dir = box.root() / path_from_utf8("받은 영상");
  void SetUp() override { fs::create_directories(dir); }
  std::string make(std::string const& name) {
    write_file(dir / path_from_utf8(name), std::string(64, 'x'));
    return path_to_utf8(dir / path_from_utf8(name));
  }
  // The options are taken by value so that the output folder can be added without touching the
  // caller's table.
  std::shared_ptr<Job> job(Json opts) {
    opts["outdir"] = path_to_utf8(dir);
    auto j = std::make_shared<Job>("https://youtu.be/abcdefghijk", opts_of(opts));
    // The job is put in the running state, as it would be when its outcome is decided.
    j->state = JobState::running;
    return j;
  }
};

TEST_F(OutcomeFixture, CheckOutputs) {
  struct Case {
    Json opts;
    std::vector<std::string> files;  // made on disk, except names starting with "!"
    bool embedded;
    bool received;
    std::vector<std::string> missing;
  };
  // A .ko.srt satisfies a "subs" job but not a "video_subs" job, where the readable .txt is what
  // counts. With embedding asked for, the .txt is not enough either: the subtitle is missing until
  // `embedded` is set. "Received" can be true while something is missing, and that is the partly
  // done case.
  Case const cases[] = {
      {Json{{"mode", "video"}}, {"a.mp4"}, false, true, {}},
      {Json{{"mode", "video"}}, {"!gone.mp4"}, false, false, {"영상"}},
      {Json{{"mode", "video"}}, {"a.ko.srt"}, false, false, {"영상"}},
      {Json{{"mode", "video_subs"}}, {"a.ko.srt"}, false, false, {"영상", "자막"}},
      {Json{{"mode", "video_subs"}}, {"a.txt"}, false, true, {"영상"}},
      {Json{{"mode", "video_subs"}}, {"a.mp4", "a - 댓글.txt"}, false, true, {"자막"}},
      {Json{{"mode", "video_subs"}}, {"a.mp4", "a.txt"}, false, true, {}},
      {Json{{"mode", "subs"}}, {"a.ko.srt"}, false, true, {}},
      {Json{{"mode", "video_subs"}, {"embed_subs", true}}, {"a.mp4", "a.txt"}, false, true, {"자막"}},
      {Json{{"mode", "video_subs"}, {"embed_subs", true}}, {"a.mp4", "a.txt"}, true, true, {}},
      {Json{{"mode", "video_subs"}, {"embed_subs", true}}, {}, false, false, {"영상", "자막"}},
      {Json{{"mode", "video"}, {"embed_subs", true}}, {"a.mp4"}, false, true, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.opts.dump() + " " + ::testing::PrintToString(c.files));
    // The folder is emptied for each row, or a file made for an earlier row could stand in for one
    // that should be absent.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto j = job(c.opts);
    // A name with "!" is listed in the job but never made, so a path alone must not count as a
    // received file.
    for (auto const& f : c.files)
      j->files.push_back(f[0] == '!' ? path_to_utf8(dir / path_from_utf8(f.substr(1))) : make(f));
    j->embedded = c.embedded;
    auto [received, missing] = j->check_outputs();
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(missing, c.missing);
  }
}

TEST_F(OutcomeFixture, DoneAndTheFourPhasesForExistingFiles) {
  struct Case {
    bool skipped;
    int code;
    SubAction sub_action;
    int legacy;
    Json opts;
    std::string phase;
  };
  // A phase about existing files needs both `skipped` and exit code 0; with code 1 the plain "완료"
  // is shown. A change to the embedded subtitle is named by its own phase, and subtitle files
  // cleared away are mentioned only for a video job.
  Case const cases[] = {
      {false, 0, SubAction::none, 0, Json{{"mode", "video"}}, "완료"},
      {true, 0, SubAction::none, 0, Json{{"mode", "video"}}, "이미 있던 파일입니다"},
      {true, 1, SubAction::none, 0, Json{{"mode", "video"}}, "완료"},
      {true, 0, SubAction::embedded, 0, Json{{"mode", "video"}}, "이미 있던 영상에 자막을 넣었습니다"},
      {true, 0, SubAction::stripped, 0, Json{{"mode", "video"}}, "이미 있던 영상에서 자막을 뺐습니다"},
      {true, 0, SubAction::none, 2, Json{{"mode", "video"}}, "이미 있던 영상 옆의 자막 파일을 치웠습니다"},
      {true, 0, SubAction::none, 2, Json{{"mode", "subs"}}, "이미 있던 파일입니다"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.phase);
    auto j = job(c.opts);
    // The file has to suit the mode, otherwise the job would end as failed or partly done and not
    // reach these phases.
    j->files.push_back(make(c.opts["mode"] == "subs" ? "a.ko.srt" : "a.mp4"));
    j->skipped = c.skipped;
    j->sub_action = c.sub_action;
    j->legacy_subs = c.legacy;
    decide_outcome(*j, c.code);
    EXPECT_EQ(j->state, JobState::done);
    EXPECT_EQ(j->percent, 100.0);
    EXPECT_EQ(j->phase, c.phase);
    EXPECT_EQ(j->warning, "");
  }
}

TEST_F(OutcomeFixture, PartlyDone) {
  {  // only the subtitle of a video_subs job, no error, no notice yet
    auto j = job({{"mode", "video_subs"}});
    j->files.push_back(make("a.txt"));
    // Exit code 1 does not make the job fail as long as something wanted was received.
    decide_outcome(*j, 1);
    EXPECT_EQ(j->state, JobState::done);
    EXPECT_EQ(j->phase, "부분 완료 · 영상 없음");
    EXPECT_EQ(j->warning, "영상을(를) 받지 못했습니다.");
  }
  {  // embedding failed: the notice already said why
    auto j = job({{"mode", "video_subs"}, {"embed_subs", true}});
    j->files.push_back(make("a.mp4"));
    j->files.push_back(make("a.txt"));
    // A notice that is already there is more exact than the general one about a missing part, so
    // it must survive decide_outcome().
    j->warning = "자막 넣기/빼기를 하지 못했습니다: boom";
    decide_outcome(*j, 0);
    EXPECT_EQ(j->phase, "부분 완료 · 자막 없음");
    EXPECT_EQ(j->warning, "자막 넣기/빼기를 하지 못했습니다: boom");
  }
  {  // everything there but an error of one playlist entry
    auto j = job({{"mode", "video"}});
    j->files.push_back(make("a.mp4"));
    j->files.push_back(make("b.mp4"));
    j->error = "[youtube] x: Private video";
    decide_outcome(*j, 1);
    EXPECT_EQ(j->state, JobState::done);
    // No part is missing, so the phase counts the saved files, here two.
    EXPECT_EQ(j->phase, "부분 완료 · 2개 저장");
    // A done job carries no error: the text is explained in Korean and moved to the warning.
    EXPECT_EQ(j->error, "");
    EXPECT_EQ(j->warning.rfind("비공개 영상입니다.", 0), 0u) << j->warning;
  }
}

TEST_F(OutcomeFixture, ErrorWithTheExplainedText) {
  struct Case {
    std::string error;
    std::vector<std::string> log;
    std::string expected_start;
  };
  // With an error the explanation comes from it, and without one from the log. With neither, the
  // job says that no file was received.
  Case const cases[] = {
      {"unable to download video data: HTTP Error 403: Forbidden", {}, "유튜브가 전송을 거부했습니다(403)."},
      {"", {"a", "b", "c", "d", "e", "f", "g", "h", "[generic] Unsupported URL: x"}, "지원하지 않는 주소입니다."},
      {"", {}, "받은 파일이 없습니다. 라이브 방송(종료 후 받아 주세요)이거나 조건에 걸러진 영상일 수 있습니다."},
  };
  for (auto const& c : cases) {
    auto j = job({{"mode", "video"}});
    j->error = c.error;
    j->log.assign(c.log.begin(), c.log.end());
    decide_outcome(*j, 1);
    EXPECT_EQ(j->state, JobState::error);
    EXPECT_EQ(j->phase, "실패");
    EXPECT_EQ(j->error.rfind(c.expected_start, 0), 0u) << j->error;
  }
  auto j = job({{"mode", "video"}});
  // Of ten lines the last eight, 3 to 10, are shown; the older two are left out.
  for (int i = 1; i <= 10; ++i) j->log.push_back("line " + std::to_string(i));
  decide_outcome(*j, 1);
  // No row knows these: a Korean sentence, the last eight lines behind it.
  EXPECT_EQ(j->error, "받지 못했습니다 — 주소가 맞는지, 인터넷 연결이 되는지 확인해 주세요.\n\n"
                      "line 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10");

  auto r = job({{"mode", "video"}});
  r->error = "HTTP Error 403: Forbidden";
  // After a failed recovery the explanation of the 403 alone is not enough: the text must also say
  // that checking for a new engine failed.
  r->recover_failed = true;
  r->engine_result = engine::EngineUpdate::failed;
  decide_outcome(*r, 1);
  EXPECT_NE(r->error.find("엔진 새 버전 확인은 실패했습니다"), std::string::npos) << r->error;
}

TEST_F(OutcomeFixture, AdoptExisting) {
  std::string title = "Some: Title/With*Marks?";  // head "Some_ Title_With_Marks_"
  make("Some_ Title_With_Marks_ [1080p].mp4");
  // The format tag marks this as an unfinished piece, so it is passed over although its name
  // begins with the title.
  make("Some_ Title_With_Marks_.f137.mp4");
  make("Some_ Title_With_Marks_.ko.srt");  // not a known stem yet
  make("Other.mp4");
  make("known.ko.srt");
  make("known.en-US.vtt");
  make("known.srt");   // no language tag: the user's own
  make("known.fr.srt");
  make("known.ko.ass");
  auto j = job({{"mode", "video"}});
  j->title = title;
  // Subtitles are adopted only beside a stem the job already knows, and only as .srt or .vtt with
  // a language tag. That keeps "known.srt" and "known.ko.ass" out.
  j->sub_stems = {"known"};
  j->adopt_existing();
  auto names = [&] {
    std::vector<std::string> out;
    for (auto const& f : j->files) out.push_back(path_to_utf8(path_from_utf8(f).filename()));
    // A folder is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Some_ Title_With_Marks_ [1080p].mp4",
                                               "known.en-US.vtt", "known.ko.srt"}));
  // A video found by its title means that the file was there before this job, so the job counts as
  // skipped.
  EXPECT_TRUE(j->skipped);
  EXPECT_EQ(j->adopted.size(), 2u);
  EXPECT_TRUE(j->video_paths.empty());  // found by title only: never a target

  // A reported video blocks the title search; its own stem adopts subtitles.
  auto k = job({{"mode", "video"}});
  k->title = title;
  std::string reported = make("Reported.mp4");
  make("Reported.en.srt");
  k->files.push_back(reported);
  // A path here is what makes the video a reported one; its name without the extension is then the
  // stem for subtitles.
  k->video_paths.push_back(reported);
  k->adopt_existing();
  std::vector<std::string> got;
  for (auto const& f : k->files) got.push_back(path_to_utf8(path_from_utf8(f).filename()));
  // The names are not sorted this time: the reported video stays first and the adopted subtitle is
  // added behind it.
  EXPECT_EQ(got, (std::vector<std::string>{"Reported.mp4", "Reported.en.srt"}));
  EXPECT_FALSE(k->skipped);

  // A title shorter than four characters gives no head; untitled gives none.
  for (std::string t : {std::string("abc"), std::string(" a/ ")}) {
    // The file begins with the title, so only the rule on length keeps it from being adopted; so
    // short a head would match too many unrelated files.
    make(t + " video.mp4");
    auto s = job({{"mode", "video"}});
    s->title = t;
    s->adopt_existing();
    EXPECT_TRUE(s->files.empty()) << t;
  }
  // The title is still the address here, and an address must not be used to search for files.
  auto u = job({{"mode", "video"}});
  u->adopt_existing();
  EXPECT_TRUE(u->files.empty());
}

}  // namespace
}  // namespace vellomi::jobs
