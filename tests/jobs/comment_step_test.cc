// The job's comment step, and whole comment jobs through the job manager.
#include "jobs/comment_step.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "comments/comments_fixture.h"
#include "comments/fake_data_api.h"
#include "core/text.h"
#include "jobs/job.h"
#include "jobs/manager.h"
#include "support/media.h"
#include "support/procs.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::api_comment;
using testing::api_page;
using testing::api_thread;
using testing::api_video;
using testing::FakeDataApi;
using testing::yt_comment;

constexpr char URL[] = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// The fake collector stands in for yt-dlp in these tests, since the real one
// cannot fetch comments offline. As the comment collector (its arguments
// hold "--write-comments") it hands over the information file; as the media
// run it fails the way yt-dlp does for an unavailable video.
struct StepCase : testing::CommentSandbox {
  // Left uncreated, so the step has to make it; the space and the Hangul in the name also pass
  // through its path handling.
  fs::path outdir = root() / "받은 파일";
  // Where the fake logs its arguments, one a line. Tests also read its absence as proof that the
  // collector never ran.
  fs::path args = root() / "args";
  fs::path fixture = root() / "fixture.info.json";

  // Members are initialised before this body runs, so api already has its address although it is
  // declared last. The comments fix the totals used below: A and B are top-level and A.1 answers
  // A, giving 3 in all, 2 threads, 1 reply, and 1 by the channel's owner. The title holds a colon
  // and a slash to show how file names differ from it.
  StepCase() {
    set_services({{"data_api_base", api.base()}});
    write_info({{"id", "dQw4w9WgXcQ"},
                {"title", "영상: 제목/하나"},
                {"channel", "채널"},
                {"comment_count", 3},
                {"comments",
                 {yt_comment("A", "root", "첫 댓글", {{"author_is_uploader", true}}), yt_comment("A.1", "A", "답"),
                  yt_comment("B", "root", "둘째")}}});
    collector("");
  }

  // The fake copies this file when it runs, so rewriting it between two jobs changes what the next
  // one receives.
  void write_info(Json const& info) { testing::write_file(fixture, info.dump()); }

  // `before` runs ahead of the hand-over of the file (progress lines, waits).
  void collector(std::string const& before) {
    // The script first logs its arguments, then runs `before` on both kinds of run, since those
    // lines carry no condition. The collector run copies the fixture to the path given after -o
    // with .info.json added, and the media run prints its error and exits with 1.
    install_fake_ytdlp("args " + args.string() + "\n" + before +
                       "ifarg --write-comments copyfile " + fixture.string() + " {argafter:-o}.info.json\n"
                       "ifnotarg --write-comments out ERROR: [youtube] dQw4w9WgXcQ: Video unavailable\n"
                       "ifnotarg --write-comments exit 1\n");
  }

  // Keys in extra replace the defaults one by one: passing just a mode of video keeps
  // want_comments, which gives a job with both a media and a comment step.
  jobs::OptionsPtr options(Json extra = Json::object()) const {
    Json o = {{"mode", "comments"}, {"want_comments", true}, {"outdir", outdir.string()}};
    for (auto const& [k, v] : extra.items()) o[k] = v;
    return jobs::shared_options(o);
  }

  // The job is made without a manager, so a test calls run_comment_step itself and has the result
  // when it returns.
  std::unique_ptr<Job> job(Json extra = Json::object(), std::string const& url = URL) const {
    return std::make_unique<Job>(url, options(std::move(extra)));
  }

  // The collector's extractor argument of its last run.
  std::string extractor_arg() const {
    // The bound i + 1 < size keeps the look at the following line inside the list and, unlike size
    // - 1, cannot wrap around when the list is empty. Without the option the answer is an empty
    // string.
    auto lines = split(testing::read_file(args), "\n");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i] == "--extractor-args") return lines[i + 1];
    return "";
  }

  // The colon and the slash of the title each become an underscore here, while the job's title
  // keeps them.
  fs::path xlsx() const { return outdir / "영상_ 제목_하나 - 댓글.xlsx"; }
  fs::path txt() const { return outdir / "영상_ 제목_하나 - 댓글.txt"; }

  FakeDataApi api;
};

// The plain path: no API key, so the collector supplies the comments and the text file carries the
// notice about approximate dates. The last argument of run_comment_step is false because no media
// step came before, and so the phase gives no count of files.
TEST(CommentStep, WritesBothFilesAndEndsDone) {
  StepCase c;
  auto job = c.job();
  run_comment_step(*job, c.settings(), false);
  Json s = job->as_dict();
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["phase"], "완료 · 총 3건 (원댓글 2 · 답글 1) · 채널 주인 1건");
  EXPECT_EQ(s["title"], "영상: 제목/하나");
  EXPECT_EQ(s["files"], Json::array({c.xlsx().string(), c.txt().string()}));
  EXPECT_EQ(s["percent"], 100.0);
  EXPECT_EQ(s["item"], 3);
  EXPECT_EQ(s["items"], 3);
  EXPECT_EQ(s["warning"], "");
  EXPECT_EQ(s["error"], "");
  EXPECT_TRUE(fs::is_regular_file(c.xlsx()));
  std::string text = testing::read_file(c.txt());
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF영상: 제목/하나\r\n채널\r\n")) << text;
  EXPECT_TRUE(contains(text, "⚠ 작성일은 근사값입니다"));
  EXPECT_EQ(c.extractor_arg(), "youtube:comment_sort=top;max_comments=500,all,all,all");
  // The job's thread ran the collector as its process.
  EXPECT_NE(job->child(), nullptr);
}

// The CSV and the page join the list only when asked for, after the
// workbook and the text file, under the name the workbook took.
TEST(CommentStep, CsvAndPageFollowTheirSettings) {
  StepCase c;
  auto beside = [&](char const* ext) { return (c.outdir / ("영상_ 제목_하나 - 댓글" + std::string(ext))).string(); };
  struct Case {
    bool csv, html;
    std::vector<std::string> files;
  } const cases[] = {
      {false, false, {beside(".xlsx"), beside(".txt")}},
      {true, false, {beside(".xlsx"), beside(".txt"), beside(".csv")}},
      {false, true, {beside(".xlsx"), beside(".txt"), beside(".html")}},
      {true, true, {beside(".xlsx"), beside(".txt"), beside(".csv"), beside(".html")}},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(std::to_string(k.csv) + std::to_string(k.html));
    // The rounds share one folder. Without this the CSV of the second round would still be there
    // in the third, which expects none.
    for (char const* ext : {".csv", ".html"}) fs::remove(beside(ext));
    auto job = c.job({{"comment_csv", k.csv}, {"comment_html", k.html}});
    run_comment_step(*job, c.settings(), false);
    Json s = job->as_dict();
    ASSERT_EQ(s["state"], "done") << s.dump(1);
    EXPECT_EQ(s["files"], Json(k.files));
    EXPECT_EQ(fs::exists(beside(".csv")), k.csv);
    EXPECT_EQ(fs::exists(beside(".html")), k.html);
    if (k.csv) EXPECT_TRUE(testing::read_file(beside(".csv")).starts_with("\xEF\xBB\xBF#,구분,작성자,"));
    if (k.html) EXPECT_TRUE(contains(testing::read_file(beside(".html")), "첫 댓글"));
  }
  // Beside a media step's files the count in the phase includes them.
  auto job = c.job({{"comment_csv", true}, {"comment_html", true}});
  // One video plus the four comment files makes the five in the phase. Passing true below is what
  // tells the step that it follows a media step.
  job->files = {"/videos/a.mp4"};
  run_comment_step(*job, c.settings(), true);
  Json s = job->as_dict();
  EXPECT_EQ(s["files"].size(), 5u) << s.dump(1);
  EXPECT_EQ(s["phase"], "완료 · 파일 5개 · 총 3건 (원댓글 2 · 답글 1) · 채널 주인 1건");
}

// Zero and null both give the default of 500, a negative limit is raised to 1, and the text "12"
// counts as a number. A null order falls back to top.
TEST(CommentStep, LimitAndOrderComeFromTheOptions) {
  struct Case {
    Json extra;
    std::string arg;
  } const cases[] = {
      {{{"comment_max", 0}}, "youtube:comment_sort=top;max_comments=500,all,all,all"},
      {{{"comment_max", 7}, {"comment_order", "new"}}, "youtube:comment_sort=new;max_comments=7,all,all,all"},
      {{{"comment_max", "12"}}, "youtube:comment_sort=top;max_comments=12,all,all,all"},
      {{{"comment_max", -3}}, "youtube:comment_sort=top;max_comments=1,all,all,all"},
      {{{"comment_max", nullptr}, {"comment_order", nullptr}}, "youtube:comment_sort=top;max_comments=500,all,all,all"},
  };
  for (auto const& k : cases) {
    StepCase c;
    auto job = c.job(k.extra);
    run_comment_step(*job, c.settings(), false);
    EXPECT_EQ(c.extractor_arg(), k.arg) << k.extra.dump();
  }
}

TEST(CommentStep, AddsToTheMediaFilesAndFollowsTheBand) {
  StepCase c;
  // The fake reports 40 comments and then blocks until the file go appears, which holds the step
  // still while the test reads its progress.
  c.collector("out [youtube] Downloading comment API JSON page 1 (40/~1200)\nwaitfile " +
              (c.root() / "go").string() + "\n");
  auto job = c.job();
  job->files = {"/videos/a.mp4"};
  job->warning = "앞 단계의 알림";
  // The step gets the upper part of the bar, from 65 to 100, and scales its own percentage into
  // it.
  job->pct_base = 65;
  job->pct_span = 35;
  // run_comment_step returns only after the collector has ended, so it needs its own thread while
  // this one watches.
  std::thread step([&] { run_comment_step(*job, c.settings(), true); });
  // 65 + 0.35 × 6 while the collector counts.
  bool seen = testing::wait_for([&] { return job->as_dict()["phase"] == "댓글 40개 수집"; }, 60);
  Json mid = job->as_dict();
  // Releasing the collector and joining come before the ASSERT on seen. A failed ASSERT returns
  // from the test, and destroying a thread that is still joinable ends the whole program.
  testing::write_file(c.root() / "go", "");
  step.join();
  ASSERT_TRUE(seen);
  EXPECT_DOUBLE_EQ(mid["percent"].get<double>(), 67.1);
  Json s = job->as_dict();
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["files"], Json::array({"/videos/a.mp4", c.xlsx().string(), c.txt().string()}));
  EXPECT_EQ(s["phase"], "완료 · 파일 3개 · 총 3건 (원댓글 2 · 답글 1) · 채널 주인 1건");
  // The earlier step's warning has to survive, since the comment step had nothing of its own to
  // add.
  EXPECT_EQ(s["warning"], "앞 단계의 알림");
  EXPECT_EQ(s["percent"], 100.0);
}

TEST(CommentStep, ApiKeyGivesExactDatesAndAQuotaErrorANote) {
  {
    StepCase c;
    // With a key the step asks the Data API for the video and then its threads. Both answers must
    // be in place before the step runs; the spaces around the key do not stop it from being used.
    c.api.page("videos", api_video("정확한 영상", "채널", "UCowner", "1"));
    c.api.page("commentThreads", api_page({api_thread(api_comment("T1", "a", "UCa", "x"), 0)}));
    auto job = c.job({{"yt_api_key", " KEY "}});
    run_comment_step(*job, c.settings(), false);
    Json s = job->as_dict();
    EXPECT_EQ(s["state"], "done");
    EXPECT_EQ(s["warning"], "");
    std::string text = testing::read_file(c.outdir / "정확한 영상 - 댓글.txt");
    EXPECT_FALSE(contains(text, "⚠"));
    EXPECT_TRUE(contains(text, "2026-06-27 18:00"));
    EXPECT_FALSE(fs::exists(c.args));  // the collector never ran
  }
  {
    StepCase c;
    // The refusal does not fail the job: the step falls back to the collector, ends done, and
    // explains the approximate dates in the warning.
    c.api.page("videos", FakeDataApi::error(403, "quotaExceeded"));
    auto job = c.job({{"yt_api_key", "KEY"}});
    run_comment_step(*job, c.settings(), false);
    Json s = job->as_dict();
    EXPECT_EQ(s["state"], "done");
    EXPECT_TRUE(s["warning"].get<std::string>().starts_with(
        "정확한 작성일을 쓰지 못했습니다 — 오늘 쓸 수 있는 API 할당량을 다 썼습니다(자정에 초기화됩니다). 대신 "
        "근사 날짜로 받았습니다."))
        << s["warning"];
    // The whole record is searched, so the key may not surface in the warning or in any other
    // field either.
    EXPECT_FALSE(contains(dump_json(s), "KEY"));
  }
}

// The step takes YouTube's hosts from the settings it is handed: a short
// link on the configured host names the video the Data API is asked about,
// and the files name its watch page on the configured host.
TEST(CommentStep, YouTubeHostsComeFromTheProgramSettings) {
  StepCase c;
  c.set_services({{"data_api_base", c.api.base()},
                  {"youtube_short_host", "short.test"},
                  {"youtube_watch_host", "watch.test"}});
  c.api.page("videos", api_video("호스트 영상", "채널", "UCowner", "1"));
  c.api.page("commentThreads", api_page({api_thread(api_comment("T1", "a", "UCa", "x"), 0)}));
  auto job = c.job({{"yt_api_key", "KEY"}}, "https://short.test/dQw4w9WgXcQ");
  run_comment_step(*job, c.settings(), false);
  Json s = job->as_dict();
  ASSERT_EQ(s["state"], "done") << s.dump(1);
  EXPECT_EQ(s["warning"], "");
  EXPECT_FALSE(fs::exists(c.args));  // the video id was read, so the collector never ran
  std::string const text = testing::read_file(c.outdir / "호스트 영상 - 댓글.txt");
  // The line breaks on both sides make sure the address stands alone on its line.
  EXPECT_TRUE(contains(text, "\r\nhttps://watch.test/watch?v=dQw4w9WgXcQ\r\n")) << text;
}

TEST(CommentStep, FailuresEndTheJobWithTheirMessages) {
  {
    StepCase c;  // comments off, no key: the collector's message
    // Replaces the script the constructor installed; this one fails whatever its arguments are.
    c.install_fake_ytdlp("err ERROR: comments are disabled\nexit 1\n");
    auto job = c.job();
    run_comment_step(*job, c.settings(), false);
    Json s = job->as_dict();
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["phase"], "실패");
    EXPECT_EQ(s["error"], "댓글을 받지 못했습니다. 댓글이 꺼진 영상이거나 주소가 잘못됐을 수 있습니다.");
  }
  {
    StepCase c;  // the Data API brings no thread
    // The video is answered but has no threads, so the title is already known when the step fails.
    c.api.page("videos", api_video("빈 영상", "채널", "UCowner", "0"));
    c.api.page("commentThreads", api_page({}));
    auto job = c.job({{"yt_api_key", "KEY"}});
    run_comment_step(*job, c.settings(), false);
    Json s = job->as_dict();
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["error"], "가져온 댓글이 없습니다.");
    EXPECT_EQ(s["title"], "빈 영상");
  }
  {
    StepCase c;  // the folder is a file
    // A plain file takes the folder's place, so the folder cannot be made. The reason goes into
    // detail, and no file may be listed.
    testing::write_file(c.outdir, "not a folder");
    auto job = c.job();
    run_comment_step(*job, c.settings(), false);
    Json s = job->as_dict();
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["error"], "저장 폴더에 파일을 만들 수 없습니다.");
    EXPECT_TRUE(s["detail"].get<std::string>().starts_with("OSError: ")) << s["detail"];
    EXPECT_EQ(s["files"], Json::array());
  }
  {
    StepCase c;  // no yt-dlp anywhere, even with a key
    // The fake is removed from user_bin and PATH is pointed at an empty folder; with either one
    // left alone, a yt-dlp might still be found.
    fs::remove(c.user_bin() / "yt-dlp");
    fs::create_directories(c.root() / "empty");
    c.set_env("PATH", (c.root() / "empty").string());
    auto job = c.job({{"yt_api_key", "KEY"}});
    run_comment_step(*job, c.settings(), false);
    Json s = job->as_dict();
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["error"], "엔진(yt-dlp)이 없습니다. [필요한 도구 준비하기]를 눌러 준비해 주세요.");
    // yt-dlp is required even when the key would make the collector unnecessary, and the check
    // comes before the first request to the Data API.
    EXPECT_TRUE(c.api.server.requests().empty());
  }
}

TEST(CommentStep, ACollectorStartedAfterTheCancelIsKilledAtOnce) {
  StepCase c;
  fs::path pids = c.root() / "pids";
  c.collector("pidfile " + pids.string() + "\nchild\nhang\n");
  auto job = c.job();
  // The stop is requested before the step has a process to kill, so the step must notice it when
  // it hands the new process to the job.
  job->request_stop();
  std::atomic<bool> done{false};
  // Only a safety net for a broken hand-over: the test must not hang.
  std::thread watchdog([&] {
    // Polls for up to 90 seconds. On the normal path done is set as soon as the step returns, so
    // the join below is short and nothing is killed here.
    if (!testing::wait_for([&] { return done.load(); }, 90))
      for (int pid : testing::read_pids(pids)) ::kill(pid, SIGKILL);
  });
  run_comment_step(*job, c.settings(), false);
  done = true;
  watchdog.join();
  Json s = job->as_dict();
  EXPECT_EQ(s["state"], "canceled");
  EXPECT_EQ(s["phase"], "취소됨");
  EXPECT_EQ(job->child(), nullptr);  // never recorded
  // How far the processes got before the kill depends on timing, so no number of them is asserted,
  // just that those recorded are gone.
  for (int pid : testing::read_pids(pids))
    EXPECT_TRUE(testing::wait_for([&] { return !testing::is_alive(pid); }, 30)) << pid;
}

// Whole jobs through the job manager, as POST /api/download queues them.
TEST(CommentJob, CommentsOnlyJobEndsDone) {
  StepCase c;
  Manager manager(c.settings(), c.tool_cache(), 2);
  auto job = manager.add(URL, c.options());
  // Waiting for either end state lets a failed job show its error at once instead of using up the
  // whole timeout.
  ASSERT_TRUE(testing::wait_for([&] { return job->get_state() == JobState::done || job->get_state() == JobState::error; }, 120));
  Json s = job->as_dict();
  EXPECT_EQ(s["state"], "done") << s["error"];
  EXPECT_EQ(s["phase"], "완료 · 총 3건 (원댓글 2 · 답글 1) · 채널 주인 1건");
  EXPECT_EQ(s["files"], Json::array({c.xlsx().string(), c.txt().string()}));
  EXPECT_EQ(s["percent"], 100.0);
}

// Two videos of one title, comments only: the second keeps its id in the
// names, so neither overwrites the other's; the first asked again replaces
// its own.
TEST(CommentJob, SameTitledVideosKeepTheirOwnCommentFiles) {
  StepCase c;
  Manager manager(c.settings(), c.tool_cache(), 2);
  // Waits for each job to end before the next is queued: the second video's name depends on
  // finding the first one's files already there.
  auto run = [&](std::string const& url) {
    auto job = manager.add(url, c.options());
    EXPECT_TRUE(testing::wait_for([&] { return job->get_state() == JobState::done || job->get_state() == JobState::error; }, 120));
    return job->as_dict();
  };
  Json first = run(URL);
  ASSERT_EQ(first["state"], "done") << first.dump(1);
  std::string const first_bytes = testing::read_file(c.txt());

  // Keeps the title and the channel and changes the id and the comments, so the id is all that can
  // tell the two sets of files apart.
  Json info = Json::parse(testing::read_file(c.fixture));
  info["id"] = "abcdefghijk";
  info["comments"] = Json::array({yt_comment("C", "root", "다른 영상의 댓글")});
  info["comment_count"] = 1;
  c.write_info(info);
  Json second = run("https://www.youtube.com/watch?v=abcdefghijk");
  ASSERT_EQ(second["state"], "done") << second.dump(1);
  fs::path const other = c.outdir / "영상_ 제목_하나 [abcdefghijk] - 댓글.txt";
  EXPECT_EQ(second["files"][1], other.string()) << second.dump(1);
  EXPECT_EQ(testing::read_file(c.txt()), first_bytes);
  EXPECT_NE(testing::read_file(other).find("다른 영상의 댓글"), std::string::npos);

  // Here the second video is asked for again. It must return to the names with its id, neither
  // taking over the plain name nor adding a third set.
  Json again = run("https://www.youtube.com/watch?v=abcdefghijk");
  EXPECT_EQ(again["files"], second["files"]) << again.dump(1);
  EXPECT_EQ(testing::read_file(c.txt()), first_bytes);
}

// The media run lacks --write-comments, so the fake fails it, while the comment run still gets its
// file. One success is enough for the state done: the media error moves into the warning and the
// error field stays empty.
TEST(CommentJob, MediaFailingAndCommentsSucceedingIsPartlyDone) {
  StepCase c;
  Manager manager(c.settings(), c.tool_cache(), 2);
  auto job = manager.add(URL, c.options({{"mode", "video"}}));
  ASSERT_TRUE(testing::wait_for([&] { return job->get_state() == JobState::done || job->get_state() == JobState::error; }, 120));
  Json s = job->as_dict();
  EXPECT_EQ(s["state"], "done") << s["error"];
  EXPECT_EQ(s["phase"], "부분 완료 · 댓글만 저장");
  EXPECT_TRUE(s["warning"].get<std::string>().starts_with("영상·자막은 받지 못했습니다: ")) << s["warning"];
  EXPECT_EQ(s["files"], Json::array({c.xlsx().string(), c.txt().string()}));
  EXPECT_EQ(s["error"], "");
}

// The media run saves a video (the fake copies one into the job's folder and
// names it as yt-dlp does); the comment step then finds none, or fails.
TEST(CommentJob, VideoSavedAndCommentsMissingIsPartlyDone) {
  struct Case {
    std::string name;
    std::string collector;  // the comment run's actions
    std::string reason;     // the warning's head: the comment step's own words
  };
  Case const cases[] = {
      {"none", "ifarg --write-comments copyfile {fixture} {argafter:-o}.info.json\n",
       "댓글: 이 영상에서는 댓글을 하나도 받지 못했습니다(댓글이 꺼져 있을 수 있습니다)."},
      {"failed",
       "ifarg --write-comments out ERROR: [youtube] dQw4w9WgXcQ: Comments are turned off\n"
       "ifarg --write-comments exit 1\n",
       "댓글: 댓글을 받지 못했습니다."},
  };
  // The sound alone saved is said as such.
  struct Saved {
    char const* mode;
    char const* ext;
    char const* phase;
  };
  Saved const saved_kinds[] = {{"video", ".mp4", "부분 완료 · 영상만 저장"}, {"audio", ".m4a", "부분 완료 · 소리만 저장"}};
  // Two kinds of saved file times two ways of getting no comments give four rounds, each with its
  // own sandbox and folder.
  for (auto const& kind : saved_kinds)
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name + " " + kind.mode);
    StepCase c;
    c.write_info({{"id", "dQw4w9WgXcQ"}, {"title", "영상"}, {"comment_count", 0}, {"comments", Json::array()}});
    std::string const name = std::string("clip") + kind.ext;
    fs::path clip = c.root() / name;
    if (std::string(kind.ext) == ".m4a")
      testing::make_m4a(clip);
    else
      testing::make_mp4(clip);
    // The fixture's path exists only once the sandbox does, so the table holds a placeholder for
    // it. {argafter:-o} is left in place for the fake to fill in when it runs.
    std::string const collector = replace_all(k.collector, "{fixture}", c.fixture.string());
    // The media run prints an @I@ line with id, file name, extractor and address, the same four
    // fields that build_args requests with --print before_dl, and then puts the clip under that
    // name. No exit line is given for it, so this run succeeds.
    c.install_fake_ytdlp(collector +
                         "ifnotarg --write-comments out @I@[\"dQw4w9WgXcQ\",\"" + name + "\",\"Youtube\",\"" + URL + "\"]\n"
                         "ifnotarg --write-comments copyfile " + clip.string() + " " + name + "\n");
    Manager manager(c.settings(), c.tool_cache(), 2);
    auto job = manager.add(URL, c.options({{"mode", kind.mode}}));
    ASSERT_TRUE(testing::wait_for([&] { return job->get_state() == JobState::done || job->get_state() == JobState::error; }, 120));
    Json s = job->as_dict();
    EXPECT_EQ(s["state"], "done") << s.dump(1);
    EXPECT_EQ(s["phase"], kind.phase) << s.dump(1);
    EXPECT_EQ(s["percent"], 100.0);
    EXPECT_EQ(s["error"], "");
    std::string warning = s["warning"];
    EXPECT_TRUE(warning.starts_with(k.reason)) << warning;
    // Just the media file may be listed, so a comment step that found nothing or failed leaves no
    // workbook or text entry behind.
    ASSERT_EQ(s["files"].size(), 1u) << s.dump(1);
    fs::path saved = s["files"][0].get<std::string>();
    EXPECT_EQ(saved.parent_path(), c.outdir);
    EXPECT_EQ(saved.extension(), kind.ext);
    EXPECT_TRUE(fs::is_regular_file(saved));
  }
}

TEST(CommentJob, CancelDuringCollectionKillsTheCollector) {
  StepCase c;
  fs::path pids = c.root() / "pids";
  // The order of the script matters: the process ids are written before the progress line, so once
  // the phase shows 20 comments the pid file can be read.
  c.collector("pidfile " + pids.string() + "\nchild\nout [youtube] Downloading comment API JSON page 1 (20/~100)\nhang\n");
  Manager manager(c.settings(), c.tool_cache(), 2);
  auto job = manager.add(URL, c.options());
  ASSERT_TRUE(testing::wait_for([&] { return job->as_dict()["phase"] == "댓글 20개 수집"; }, 120));
  auto started = testing::read_pids(pids);
  // The collector and the child it started. Both must be gone after the cancel, so killing the
  // direct process alone would not be enough.
  ASSERT_EQ(started.size(), 2u);
  manager.cancel(job->id);
  ASSERT_TRUE(testing::wait_for([&] { return job->get_state() == JobState::canceled; }, 60)) << job->get_state();
  EXPECT_EQ(job->as_dict()["phase"], "취소됨");
  for (int pid : started) EXPECT_TRUE(testing::wait_for([&] { return !testing::is_alive(pid); }, 30)) << pid;
  EXPECT_FALSE(fs::exists(c.xlsx()));
}

}  // namespace
}  // namespace vellomi::jobs
