// Whole jobs through the Manager with the real yt-dlp and ffmpeg against
// media made with ffmpeg and served from a local server on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "engine/maintenance.h"
#include "jobs/manager.h"
#include "jobs/pipeline.h"
#include "jobs/routes.h"
#include "local_jobs.h"
#include "platform/process.h"
#include "support/local_server.h"
#include "support/media.h"
#include "support/procs.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::Request;
using testing::Response;
using testing::wait_for;

// A missing directory gives an empty list instead of an exception, because the iterator is built
// with an error code. That lets a test for "no files" pass even when no job ever created the
// folder. Directory order is unspecified, so the result is sorted and callers can compare it with
// a literal list.
std::vector<fs::path> files_in(fs::path const& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto const& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Whole jobs run here against the base fixture: media written under www is fetched through srv,
// and finished files are looked for in out. The tests prepare their media or fake tool first, then
// build their own Manager from box and parts(), so each one starts with no jobs.
struct EndToEnd : testing::LocalJobs {

  // Adds a job and blocks until it has finished or the 180 second limit runs out. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value. After a timeout the
  // caller therefore still gets the unfinished job, and its own checks fail as well.
  std::shared_ptr<Job> run_one(Manager& m, std::string const& url, Json extra = Json::object()) {
    auto job = m.add(url, opts(extra));
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 180)) << job->as_dict().dump(1);
    return job;
  }

  // The fake yt-dlp: the foundation's scripted test program, first in the
  // tool search (the user's tool folder).
  fs::path install_fake_ytdlp(std::string const& script) {
    fs::path bin = box.data_dir() / "bin";
    fs::create_directories(bin);
    // The link gives the fake the name yt-dlp, and its script is written next to it under that
    // name plus ".script". Creating the link throws if the name is already there, so a test can
    // call this only once.
    fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin / "yt-dlp");
    testing::write_file(bin / "yt-dlp.script", script);
    return bin;
  }
};

TEST_F(EndToEnd, DirectMp4EndsDoneWithOneVideoWithSound) {
  testing::make_mp4(www / "clip.mp4");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m, srv.url("/clip.mp4"));
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료");
  EXPECT_EQ(d["percent"], 100.0);
  EXPECT_EQ(d["title"], "clip");
  EXPECT_EQ(d["error"], "");
  // Comparing the whole folder, not just looking for the one name, also catches partial or
  // temporary files left behind. It is an ASSERT because the checks below open this file.
  ASSERT_EQ(files_in(out), std::vector<fs::path>{out / "clip.mp4"});
  EXPECT_EQ(d["files"], Json::array({(out / "clip.mp4").string()}));
  EXPECT_EQ(testing::probe_streams(out / "clip.mp4"),
            (std::vector<std::string>{"video:h264", "audio:aac"}));
  EXPECT_GT(d["total"].get<long long>(), 0);

  // The same address again: yt-dlp finds the file and the job says so.
  auto again = run_one(m, srv.url("/clip.mp4"));
  Json a = again->as_dict();
  EXPECT_EQ(a["state"], "done") << a.dump(1);
  // Both runs end as "done", so the phase text is what tells a file that was already there from a
  // fresh download.
  EXPECT_EQ(a["phase"], "이미 있던 파일입니다");
  EXPECT_EQ(a["files"], Json::array({(out / "clip.mp4").string()}));
  EXPECT_EQ(files_in(out).size(), 1u);
}

TEST_F(EndToEnd, DashMergeEndsWithOneMergedMp4) {
  testing::make_dash(www / "dash", "show");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m, srv.url("/dash/show.mpd"));
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료");
  // A separate video or audio file left over from the merge would be a second entry in this list
  // and fail the test.
  ASSERT_EQ(files_in(out), std::vector<fs::path>{out / "show.mp4"});
  EXPECT_EQ(d["files"], Json::array({(out / "show.mp4").string()}));
  EXPECT_EQ(testing::probe_streams(out / "show.mp4"),
            (std::vector<std::string>{"video:h264", "audio:aac"}));
}

TEST_F(EndToEnd, RefusedAndMissingEndInError) {
  testing::make_mp4(www / "clip.mp4");
  testing::write_file(www / "page.html",
                      testing::html_page("막힌 영상", {{"clip.mp4", "video/mp4", {}}}));
  srv.force_status("/deny/x.mp4", 403);
  srv.force_status("/gone.mp4", 404);
  Manager m(box.settings(), box.tool_cache(), 2, parts());

  auto page_denied = run_one(m, srv.url("/deny/x.mp4"));
  Json d = page_denied->as_dict();
  EXPECT_EQ(d["state"], "error");
  EXPECT_EQ(d["phase"], "실패");
  std::string e = d["error"];
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" check. Whatever follows the first sentence is free to change.
  EXPECT_EQ(e.rfind("유튜브가 전송을 거부했습니다(403).", 0), 0u) << e;
  // The message must hold no blank line; yt-dlp's own wording is expected in the detail field
  // instead.
  EXPECT_EQ(e.find("\n\n"), std::string::npos);
  EXPECT_NE(d["detail"].get<std::string>().find("HTTP Error 403: Forbidden"), std::string::npos) << d.dump(1);

  // Only the media refuses: the page is read, the transfer fails.
  srv.force_status("/clip.mp4", 403);
  auto media_denied = run_one(m, srv.url("/page.html"));
  d = media_denied->as_dict();
  EXPECT_EQ(d["state"], "error");
  e = d["error"];
  EXPECT_EQ(e.rfind("유튜브가 전송을 거부했습니다(403).", 0), 0u) << e;
  // This wording separates the case from the one above: here yt-dlp got as far as the transfer,
  // while the first job was refused on its first address.
  EXPECT_NE(d["detail"].get<std::string>().find("unable to download video data: HTTP Error 403: Forbidden"),
            std::string::npos)
      << d.dump(1);

  // A 404 is said in Korean; yt-dlp's own words are its detail.
  auto missing = run_one(m, srv.url("/gone.mp4"));
  d = missing->as_dict();
  EXPECT_EQ(d["state"], "error");
  EXPECT_EQ(d["phase"], "실패");
  EXPECT_EQ(d["error"], "그 주소에 페이지가 없습니다(404). 주소가 맞는지 확인해 주세요. 지워진 영상일 수도 있습니다.");
  EXPECT_NE(d["detail"].get<std::string>().find("HTTP Error 404"), std::string::npos) << d.dump(1);
  // Checked once after all three failures, so a partial file from any of them would show up here.
  EXPECT_TRUE(files_in(out).empty());
}

TEST_F(EndToEnd, CancelDuringAThrottledDownloadLeavesNoProcess) {
  testing::Mp4Options big;
  big.seconds = 2;
  big.video_kbps = 1500;  // about 400 KB
  testing::make_mp4(www / "big.mp4", big);
  // Slowing the file keeps the transfer running while the test looks at the process and cancels
  // it. At full speed the job could be done before the wait below saw any progress.
  srv.throttle("/big.mp4", 20000);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = m.add(srv.url("/big.mp4"), opts());
  // The counter changes while the job runs, so it is read under the job's lock. A value above zero
  // means that the tool is up and data has arrived, so the cancel lands in the middle of a
  // transfer.
  ASSERT_TRUE(wait_for([&] { return job->locked([](Job& j) { return j.downloaded > 0; }); }, 120))
      << job->as_dict().dump(1);
  auto proc = job->child();
  ASSERT_TRUE(proc);
  // The child's pid doubles as its process group id. It is saved before the cancel so the group
  // can still be looked up once the job has ended.
  int pgid = proc->pid();
  // Without this check the empty group after the cancel would prove nothing, since a wrong id
  // would look empty too.
  EXPECT_FALSE(testing::live_group_members(pgid).empty());
  m.cancel(job->id);
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 60));
  EXPECT_EQ(job->get_state(), JobState::canceled);
  EXPECT_EQ(job->get_phase(), "취소됨");
  EXPECT_TRUE(testing::live_group_members(pgid).empty());
  EXPECT_FALSE(fs::exists(out / "big.mp4"));
}

// The real yt-dlp keeps to the speed limit against a local server that
// could send the file at once. Checked loosely: the transfer takes at least
// half the time the limit allows (a slow machine only makes it longer).
TEST_F(EndToEnd, SpeedLimitHoldsTheTransferDown) {
  testing::make_mp4(www / "fast.mp4", {.seconds = 4, .video_kbps = 1500});
  std::string const bytes = testing::read_file(www / "fast.mp4");
  // The file must be big enough for the limit to matter: 500000 bytes at 131072 bytes a second
  // take about 3.8 seconds. A tiny file would be through before any rate could be measured.
  ASSERT_GT(bytes.size(), 500000u);
  using Clock = std::chrono::steady_clock;
  // Guards the time below, which the server's handler writes and the test body reads.
  std::mutex mu;
  std::optional<Clock::time_point> asked;  // the last request for the file
  srv.on("/fast.mp4", [&](Request const&) {
    {
      std::lock_guard<std::mutex> g(mu);
      // Each request overwrites the time, so the clock starts at the last one. Time yt-dlp spends
      // starting up or asking about the file earlier is left out; counting it would make the
      // transfer look slower than it was.
      asked = Clock::now();
    }
    Response r;
    r.headers.push_back({"Content-Type", "video/mp4"});
    r.body = bytes;
    return r;
  });
  long long const limit = 128 * 1024;
  Manager m(box.settings(), box.tool_cache(), 1, parts());
  auto job = run_one(m, srv.url("/fast.mp4"), {{"rate_limit", limit}});
  // Taken before the server is stopped, so that its shutdown does not count as transfer time.
  auto const ended = Clock::now();
  srv.stop();  // the handler refers to this test's locals
  ASSERT_EQ(job->get_state(), JobState::done) << job->as_dict().dump(1);
  EXPECT_EQ(fs::file_size(out / "fast.mp4"), bytes.size());
  std::lock_guard<std::mutex> g(mu);
  ASSERT_TRUE(asked);
  double const seconds = std::chrono::duration<double>(ended - *asked).count();
  double const throughput = static_cast<double>(bytes.size()) / seconds;
  RecordProperty("bytes_per_second", std::to_string(static_cast<long long>(throughput)));
  // For example, a file of 750000 bytes passes if at least 2.9 seconds went by, because twice the
  // limit is 262144 bytes a second.
  EXPECT_LE(throughput, 2.0 * static_cast<double>(limit)) << bytes.size() << " bytes in " << seconds << " s";
}

TEST_F(EndToEnd, CookiesHoldForOneRequestOnly) {
  testing::make_mp4(www / "clip.mp4");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  Json body = {{"outdir", out.string()}, {"mode", "video"}, {"quality", "best"},
               {"urls", {srv.url("/clip.mp4")}}, {"cookies", "firefox"}};
  // The request goes through the route instead of Manager::add, so turning the JSON body into job
  // options is part of the test.
  auto r = route_download(m, body);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  auto with = m.get(r.body["ids"][0]);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->options().cookies, "firefox");
  ASSERT_TRUE(wait_for([&] { return finished(*with); }, 180));
  // The real yt-dlp looked for the browser's cookies and found no profile.
  Json d = with->as_dict();
  EXPECT_EQ(d["state"], "error") << d.dump(1);
  std::string e = d["error"];
  EXPECT_EQ(e.rfind("브라우저에서 로그인 정보를 읽지 못했습니다.", 0), 0u) << e;
  // The needle includes the quotes, so it matches a JSON key or a whole value named cookies, while
  // an error text that merely mentions cookies does not count.
  EXPECT_EQ(d.dump().find("\"cookies\""), std::string::npos);

  // The same body goes to the same Manager with only this key removed. A cookie choice remembered
  // from the first request would show up in the second job's options.
  body.erase("cookies");
  r = route_download(m, body);
  auto without = m.get(r.body["ids"][0]);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->options().cookies, "");
  ASSERT_TRUE(wait_for([&] { return finished(*without); }, 180));
  // The same address now succeeds, which shows that the first job failed because of the cookie
  // option and not because of the media.
  EXPECT_EQ(without->get_state(), JobState::done) << without->as_dict().dump(1);
}

TEST_F(EndToEnd, AddressLikeAnOptionStartsNoProcess) {
  fs::path marker = box.root() / "started";
  // The fake's only action is to write the marker, so the marker exists if the tool was started
  // even once.
  install_fake_ytdlp("appendfile " + marker.string() + " run\n");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  // Passed on as an option, the first string would have the tool run a command that creates a
  // file; the second is a short option. The explicit std::string gives both list elements one
  // type, which the loop needs.
  for (std::string url : {"--exec=touch " + (box.root() / "pwned").string(), std::string("-f")}) {
    auto job = run_one(m, url);
    Json d = job->as_dict();
    EXPECT_EQ(d["state"], "error");
    EXPECT_EQ(d["phase"], "실패");
    std::string e = d["error"];
    EXPECT_EQ(e.rfind("지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요.", 0), 0u)
        << e;
    EXPECT_EQ(job->child(), nullptr);
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(box.root() / "pwned"));
}

// The fake stands for a refusal only YouTube gives.
TEST_F(EndToEnd, SignInRefusalIsExplainedAndNotRetried) {
  // Each start of the fake appends one line, so this file counts the runs.
  fs::path runs = box.root() / "runs";
  install_fake_ytdlp("appendfile " + runs.string() + " run\n"
                     "out [youtube] abcdefghijk: Downloading webpage\n"
                     "out ERROR: [youtube] abcdefghijk: Sign in to confirm you're not a bot. "
                     "Use --cookies-from-browser or --cookies for the authentication.\n"
                     "exit 1\n");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m, "https://www.youtube.com/watch?v=abcdefghijk");
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error");
  std::string e = d["error"];
  EXPECT_EQ(e, "유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.");
  // The detail starts after the "ERROR: " prefix that the fake printed, so the prefix has been
  // stripped.
  EXPECT_EQ(d["detail"].get<std::string>().rfind("[youtube] abcdefghijk: Sign in to confirm", 0), 0u) << d["detail"];
  EXPECT_EQ(testing::read_file(runs), "run\n");
}

// The fake stands for a Windows process that failed to initialise.
TEST_F(EndToEnd, ToolThatDidNotStartIsRetriedOnce) {
  fs::path runs = box.root() / "runs";
  install_fake_ytdlp("appendfile " + runs.string() + " run\n"
                     "out ERROR: Postprocessing: ffprobe exited with 0xC0000142\n"
                     "exit 1\n");
  WorkParts quick = parts();
  // Shortens the pause before the second attempt, so the test does not sit through the normal
  // wait.
  quick.timings.transient_wait = 0.05;
  Manager m(box.settings(), box.tool_cache(), 2, quick);
  auto job = run_one(m, "https://www.youtube.com/watch?v=abcdefghijk");
  EXPECT_EQ(testing::read_file(runs), "run\nrun\n");  // once more, and only once
  EXPECT_TRUE(job->retried);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error");
  std::string e = d["error"];
  EXPECT_EQ(e.rfind("영상·음성을 합치는 중 오류가 났습니다.", 0), 0u) << e;
  EXPECT_EQ(d["detail"], "Postprocessing: ffprobe exited with 0xC0000142") << "only the second run's error";
}

// The fake stands for a yt-dlp that ends while a process of its own still
// holds the output pipe (for minutes): the job ends with yt-dlp, with every
// line it wrote, and nothing of its tree is left.
TEST_F(EndToEnd, JobEndsWithYtDlpThoughItsChildHoldsTheOutput) {
  fs::path pids = box.root() / "pids";
  // The pid file is asked for first, then the process that keeps the pipe open, and only then the
  // output. The error line is thus written while the pipe already has a second holder.
  install_fake_ytdlp("pidfile " + pids.string() + "\nholdpipes 300\n"
                     "out [youtube] abcdefghijk: Downloading webpage\n"
                     "out ERROR: [youtube] abcdefghijk: Sign in to confirm you're not a bot. "
                     "Use --cookies-from-browser or --cookies for the authentication.\n"
                     "exit 1\n");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = m.add("https://www.youtube.com/watch?v=abcdefghijk", opts());
  // The limit is far below the 300 given to holdpipes. A job that waited for the pipe to close,
  // and not for yt-dlp to exit, would run out of time here.
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 30)) << job->as_dict().dump(1);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error");
  std::string e = d["error"];
  EXPECT_EQ(e.rfind("유튜브가 로그인 확인을 요구합니다.", 0), 0u) << "the last line was read: " << e;
  auto tree = testing::read_pids(pids);
  // Two pids are expected, the fake and the process it started. Without this check an empty list
  // would let the loop below pass without testing anything.
  ASSERT_EQ(tree.size(), 2u);
  for (int pid : tree) EXPECT_FALSE(testing::is_alive(pid)) << pid;
}

// The fake stands for a yt-dlp that hangs with a child of its own.
TEST_F(EndToEnd, CancelAndShutdownKillTheWholeTree) {
  fs::path pids = box.root() / "pids";
  install_fake_ytdlp("pidfile " + pids.string() + "\nchild\nout [info] waiting\nhang\n");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto a = m.add("https://www.youtube.com/watch?v=HangHangHan", opts());
  auto b = m.add("https://www.youtube.com/watch?v=HangHangHa2", opts());
  // The script starts its child before it prints, so a log line from each job means that both
  // process trees are complete.
  ASSERT_TRUE(wait_for([&] {
    return a->locked([](Job& j) { return !j.log.empty(); }) &&
           b->locked([](Job& j) { return !j.log.empty(); });
  }, 60));
  int ga = a->child()->pid(), gb = b->child()->pid();
  EXPECT_EQ(testing::live_group_members(ga).size(), 2u);
  m.cancel(a->id);
  // Checked straight after cancel returns, with no wait: the processes must be gone by then. The
  // job's own state may follow a little later, which is why it is waited for.
  EXPECT_TRUE(testing::live_group_members(ga).empty());
  ASSERT_TRUE(wait_for([&] { return finished(*a); }, 60));
  EXPECT_EQ(a->get_state(), JobState::canceled);

  // The second job has not been cancelled by itself, so shutting down must kill its tree and end
  // it as canceled too.
  m.shutdown_all();
  EXPECT_TRUE(testing::live_group_members(gb).empty());
  ASSERT_TRUE(wait_for([&] { return finished(*b); }, 60));
  EXPECT_EQ(b->get_state(), JobState::canceled);
}

}  // namespace
}  // namespace vellomi::jobs

namespace vellomi::jobs {
namespace {

// Adds two pages to the served folder: one with a single video and subtitles in Korean and
// English, and one with two videos. The base setup has to run first because it prepares the folder
// written to here.
struct PageEndToEnd : EndToEnd {
  void SetUp() override {
    EndToEnd::SetUp();
    testing::make_mp4(www / "clip.mp4");
    testing::make_mp4(www / "other.mp4");
    testing::write_simple_vtt(www / "ko.vtt", "안녕하세요");
    testing::write_simple_vtt(www / "en.vtt", "Hello");
    testing::write_file(www / "page.html",
                        testing::html_page("강의 영상", {{"clip.mp4", "video/mp4",
                                                          {{"ko", "ko.vtt"}, {"en", "en.vtt"}}}}));
    testing::write_file(www / "two.html",
                        testing::html_page("두 영상", {{"clip.mp4", "video/mp4", {}},
                                                       {"other.mp4", "video/mp4", {}}}));
  }
};

TEST_F(PageEndToEnd, VideoWithSubtitleTextKeepsOneSubtitleAsText) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m, srv.url("/page.html"), {{"mode", "video_subs"}});
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  EXPECT_EQ(d["title"], "강의 영상 (1)");
  // The order of the reported files is not relied on; the loop only notes whether a video and a
  // text file are among them, and that each listed path exists.
  bool video = false, text = false;
  for (auto const& f : d["files"]) {
    fs::path p = f.get<std::string>();
    EXPECT_TRUE(fs::exists(p)) << p;
    video = video || p.extension() == ".mp4";
    text = text || p.extension() == ".txt";
  }
  EXPECT_TRUE(video && text) << d.dump(1);
}

TEST_F(PageEndToEnd, EmbeddedSubtitleIsTheOnlyTrack) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m, srv.url("/page.html"), {{"mode", "video_subs"}, {"embed_subs", true}});
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  EXPECT_EQ(d["embedded"], true);
  fs::path video = out / "강의 영상 (1).mp4";
  // The page offers two subtitle languages, so exactly one subtitle stream shows that only one was
  // embedded. mov_text is the subtitle format used inside MP4 files.
  EXPECT_EQ(testing::probe_streams(video),
            (std::vector<std::string>{"video:h264", "audio:aac", "subtitle:mov_text"}));
}

TEST_F(PageEndToEnd, TwoVideosOnAPageAreAPlaylist) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m, srv.url("/two.html"));
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  // One job covers the whole page: items is the number of videos found, and item has reached the
  // last of them by the end.
  EXPECT_EQ(d["items"], 2);
  EXPECT_EQ(d["item"], 2);
  EXPECT_EQ(d["files"].size(), 2u) << d.dump(1);
  // The folder holds just the two videos, so neither overwrote the other and nothing temporary
  // remains.
  EXPECT_EQ(files_in(out).size(), 2u);
}

}  // namespace
}  // namespace vellomi::jobs
