// The automatic recovery ladder of a job: pauses, fresh runs and the engine
// update before the last run.
//
// Most cases use the scripted fake yt-dlp: it stands for YouTube refusing a
// retried run (or letting it through) and for the engine's own "-U" update,
// neither of which the real yt-dlp can do offline. The last cases run the
// real yt-dlp against a local server that refuses the media with a 403.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <thread>
#include <atomic>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/maintenance.h"
#include "jobs/manager.h"
#include "jobs/pipeline.h"
#include "jobs/recovery.h"
#include "local_jobs.h"
#include "support/local_server.h"
#include "support/media.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::Request;
using testing::Response;
using testing::wait_for;

std::string const VIDEO_URL = "https://www.youtube.com/watch?v=abcdefghijk";
std::string const R403 =
    "[youtube] abcdefghijk: Downloading webpage\n"
    "[info] abcdefghijk: Downloading 1 format(s): 137+140\n"
    "ERROR: unable to download video data: HTTP Error 403: Forbidden\n";
std::string const RFORMAT =
    "[youtube] abcdefghijk: Downloading webpage\n"
    "ERROR: [youtube] abcdefghijk: Requested format is not available. Use --list-formats for a "
    "list of available formats\n";
std::string const R429 = "ERROR: [youtube] abcdefghijk: HTTP Error 429: Too Many Requests\n";

std::string const STEP1 = "유튜브가 전송을 거부해 자동으로 다시 받는 중 (1/3)";
std::string const STEP2 = "유튜브가 전송을 거부해 자동으로 다시 받는 중 (2/3)";
std::string const STEP3 = "유튜브가 전송을 거부해 자동으로 다시 받는 중 (3/3)";
std::string const ENGINE_PHASE = "자동 복구 — 엔진 새 버전을 확인하는 중";
std::string const FORMAT_PHASE = "받을 영상 형식이 없어 엔진을 확인하고 다시 받는 중";
std::string const RECOVERED_403 = "유튜브가 전송을 거부해(403) 자동으로 다시 받았습니다";
std::string const RECOVERED_FORMAT = "받을 영상 형식이 없어 엔진을 확인하고 다시 받았습니다";
std::string const ENGINE_TOO = " — 엔진도 최신으로 바꿨습니다";
std::string const LASTING_403 =
    "유튜브가 전송을 거부했습니다(403). 자동으로 세 번 다시 받고 엔진 새 버전까지 확인했지만 계속 "
    "거부합니다. 10~30분 뒤 [다시 시도]를 눌러 주세요. 계속되면 [로그인 상태로 다시 시도]로 받아 "
    "보세요.";
std::string const LASTING_403_ENGINE_FAILED =
    "유튜브가 전송을 거부했습니다(403). 자동으로 세 번 다시 받았지만 계속 거부합니다. 엔진 새 버전 "
    "확인은 실패했습니다 — [엔진 업데이트 후 재시도]를 눌러 주세요. 그래도 안 되면 10~30분 뒤 [다시 "
    "시도] 또는 [로그인 상태로 다시 시도].";
std::string const LASTING_FORMAT =
    "받을 수 있는 영상 형식을 찾지 못했습니다. 자동으로 엔진 새 버전을 확인하고 다시 받아 봤지만 "
    "같습니다. 잠시 뒤 [다시 시도]를, 계속되면 [로그인 상태로 다시 시도]를 눌러 주세요.";

std::vector<std::string> lines_of(fs::path const& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool begins(std::string const& text, std::string const& head) { return text.rfind(head, 0) == 0; }

// What the fake engine's "-U" run answers.
enum class Engine { Same, Updated, Failed };

struct Recovery : testing::LocalJobs {
  fs::path fake = box.root() / "fake";

  void SetUp() override {
    LocalJobs::SetUp();
    fs::create_directories(fake);
  }

  // A finished video the fake writes where it runs (the job's work folder).
  // A reply line starting with "!" is an action of the fake's, not output.
  std::string video_reply() {
    fs::path source = fake / "clip-source.mp4";
    if (!fs::exists(source)) testing::make_mp4(source);
    return "[download] Destination: clip.mp4\n!copyfile " + source.string() + " clip.mp4\n";
  }

  // Installs the fake yt-dlp in USER_BIN. Run n prints replies[n-1]: the
  // replies sit in files r0, r1, … which every run moves one place down
  // after printing r0; past the list a run prints nothing. With gate_runs
  // (gate_update) each download run ("-U" run) waits for the file "go-{pid}"
  // that release() writes, so the test can look at the job in between.
  void install(std::vector<std::string> const& replies, Engine engine = Engine::Same,
               bool gate_runs = false, bool gate_update = false) {
    std::string d = fake.string();
    for (std::size_t i = 0; i < replies.size(); ++i) {
      // Each reply becomes actions: output written as it is, "!" lines run.
      std::string actions;
      std::istringstream lines(replies[i]);
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '!') {
          actions += line.substr(1) + "\n";
          continue;
        }
        static char const* const hex = "0123456789abcdef";
        std::string raw;
        for (unsigned char c : line + "\n") raw += {hex[c >> 4], hex[c & 15]};
        actions += "outraw " + raw + "\n";
      }
      testing::write_file(fake / ("r" + std::to_string(i)), actions);
    }
    std::string s =
        "ifarg --version out 2025.04.30\n"
        "ifarg --version exit 0\n"
        "ifarg -U appendfile " + d + "/updates {pid}\n";
    if (gate_update) s += "ifarg -U waitfile " + d + "/go-{pid}\n";
    switch (engine) {
      case Engine::Same:
        s += "ifarg -U out Latest version: stable@2025.04.30 from yt-dlp/yt-dlp\n"
             "ifarg -U out yt-dlp is up to date (stable@2025.04.30 from yt-dlp/yt-dlp)\n"
             "ifarg -U exit 0\n";
        break;
      case Engine::Updated:
        s += "ifarg -U out Updating to stable@2025.09.26 from yt-dlp/yt-dlp ...\n"
             "ifarg -U out Updated yt-dlp to stable@2025.09.26 from yt-dlp/yt-dlp\n"
             "ifarg -U exit 0\n";
        break;
      case Engine::Failed:
        s += "ifarg -U out ERROR: Unable to obtain version info; Please try again later\n"
             "ifarg -U exit 100\n";
        break;
    }
    s += "appendfile " + d + "/runs {pid}\n"
         "args " + d + "/args\n";
    if (gate_runs) s += "waitfile " + d + "/go-{pid}\n";
    s += "include " + d + "/r0\n";
    for (std::size_t i = 1; i <= replies.size(); ++i)
      s += "copyfile " + d + "/r" + std::to_string(i) + " " + d + "/r" + std::to_string(i - 1) + "\n";
    s += "exit 1\n";

    fs::path bin = box.data_dir() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin / "yt-dlp");
    testing::write_file(bin / "yt-dlp.script", s);
  }

  std::size_t runs() const { return lines_of(fake / "runs").size(); }
  std::size_t updates() const { return lines_of(fake / "updates").size(); }

  // Waits until the n-th entry of a pid list exists and returns that pid.
  std::string nth_pid(char const* list, std::size_t n) {
    EXPECT_TRUE(wait_for([&] { return lines_of(fake / list).size() >= n; }, 60))
        << list << " never reached " << n;
    auto pids = lines_of(fake / list);
    return pids.size() >= n ? pids[n - 1] : "";
  }
  void release(std::string const& pid) { testing::write_file(fake / ("go-" + pid), ""); }

  // The argument lists of all runs, in order.
  std::vector<std::vector<std::string>> run_args() {
    std::vector<std::vector<std::string>> all(1);
    for (auto const& line : lines_of(fake / "args")) {
      if (line == "--end--")
        all.emplace_back();
      else
        all.back().push_back(line);
    }
    all.pop_back();
    return all;
  }

  std::shared_ptr<Job> run_one(Manager& m, Json extra = Json::object(),
                               std::string const& url = VIDEO_URL) {
    auto job = m.add(url, opts(extra));
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 180)) << job->as_dict().dump(1);
    return job;
  }
};

TEST_F(Recovery, ForbiddenThatClearsOnTheThirdRunEndsDoneWithANotice) {
  install({R403, R403, video_reply()}, Engine::Same, /*gate_runs=*/true);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = m.add(VIDEO_URL, opts());

  // Each run waits for the go-ahead; meanwhile the phase is the one the
  // ladder set before it.
  std::string pid = nth_pid("runs", 1);
  EXPECT_EQ(job->get_phase(), "정보 확인 중");
  release(pid);
  pid = nth_pid("runs", 2);
  EXPECT_EQ(job->get_phase(), STEP1);
  EXPECT_EQ(job->get_state(), JobState::running);
  // No error box while recovering.
  EXPECT_EQ(job->as_dict()["error"], "");
  release(pid);
  pid = nth_pid("runs", 3);
  EXPECT_EQ(job->get_phase(), STEP2);
  release(pid);

  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 120)) << job->as_dict().dump(1);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료");
  EXPECT_EQ(d["error"], "");
  EXPECT_EQ(job->recovered, std::vector<std::string>{RECOVERED_403});
  // The success notice is not a warning.
  EXPECT_EQ(d["warning"], "");
  EXPECT_FALSE(job->recover_failed);
  EXPECT_EQ(vellomi::engine::engine_update_name(job->engine_result), "");
  EXPECT_EQ(runs(), 3u);
  EXPECT_EQ(updates(), 0u);

  // Every retry is a fresh command line that resumes what was left.
  auto args = run_args();
  ASSERT_EQ(args.size(), 3u);
  for (std::size_t i = 1; i < args.size(); ++i) {
    EXPECT_EQ(args[i], args[0]);
    EXPECT_NE(std::find(args[i].begin(), args[i].end(), "--continue"), args[i].end());
  }
}

TEST_F(Recovery, LastingForbiddenUsesEveryStepAndTheEngineUpdate) {
  install({R403, R403, R403, R403}, Engine::Same, /*gate_runs=*/true, /*gate_update=*/true);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = m.add(VIDEO_URL, opts());

  release(nth_pid("runs", 1));
  std::string pid = nth_pid("runs", 2);
  EXPECT_EQ(job->get_phase(), STEP1);
  release(pid);
  pid = nth_pid("runs", 3);
  EXPECT_EQ(job->get_phase(), STEP2);
  release(pid);
  // Before the last run: the engine update.
  pid = nth_pid("updates", 1);
  EXPECT_EQ(job->get_phase(), ENGINE_PHASE);
  EXPECT_EQ(runs(), 3u);
  release(pid);
  pid = nth_pid("runs", 4);
  EXPECT_EQ(job->get_phase(), STEP3);
  EXPECT_EQ(vellomi::engine::engine_update_name(job->engine_result), "same");
  release(pid);

  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 120)) << job->as_dict().dump(1);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error");
  EXPECT_EQ(d["phase"], "실패");
  EXPECT_TRUE(job->recover_failed);
  EXPECT_EQ(vellomi::engine::engine_update_name(job->engine_result), "same");
  EXPECT_TRUE(job->recovered.empty());
  EXPECT_EQ(d["error"], LASTING_403);
  EXPECT_NE(d["detail"].get<std::string>().find("HTTP Error 403: Forbidden"), std::string::npos) << d.dump(1);
  EXPECT_EQ(runs(), 4u);
  EXPECT_EQ(updates(), 1u);
}

// How the engine update ended shapes the last words, for a refusal that
// lasts and for one that the last run gets past.
TEST_F(Recovery, EngineOutcomeShowsInTheErrorOrTheNotice) {
  struct Case {
    Engine engine;
    bool clears;
    std::string engine_result;
    std::string expected;  // head of the error, or the recovered notice
  };
  std::vector<Case> const cases = {
      {Engine::Failed, false, "failed", LASTING_403_ENGINE_FAILED},
      {Engine::Updated, false, "updated", LASTING_403},
      {Engine::Updated, true, "updated", RECOVERED_403 + ENGINE_TOO},
      {Engine::Failed, true, "failed", RECOVERED_403},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.engine_result + (c.clears ? " clears" : " lasts"));
    fs::remove_all(fake);
    fs::create_directories(fake);
    fs::remove_all(box.data_dir() / "bin");
    fs::remove_all(out);
    upkeep.set_engine_tried({});
    install({R403, R403, R403, c.clears ? video_reply() : R403}, c.engine);
    Manager m(box.settings(), box.tool_cache(), 2, parts());
    auto job = run_one(m);
    Json d = job->as_dict();
    EXPECT_EQ(vellomi::engine::engine_update_name(job->engine_result), c.engine_result);
    EXPECT_EQ(runs(), 4u);
    EXPECT_EQ(updates(), 1u);
    if (c.clears) {
      EXPECT_EQ(d["state"], "done") << d.dump(1);
      EXPECT_EQ(job->recovered, std::vector<std::string>{c.expected});
      EXPECT_FALSE(job->recover_failed);
    } else {
      EXPECT_EQ(d["state"], "error") << d.dump(1);
      EXPECT_EQ(d["error"], c.expected);
      EXPECT_FALSE(d["detail"].get<std::string>().empty());
      EXPECT_TRUE(job->recover_failed);
    }
  }
}

TEST_F(Recovery, MissingFormatGetsOneEngineUpdateAndOneRun) {
  install({RFORMAT, video_reply()}, Engine::Updated, /*gate_runs=*/true, /*gate_update=*/true);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = m.add(VIDEO_URL, opts());
  release(nth_pid("runs", 1));
  std::string pid = nth_pid("updates", 1);
  EXPECT_EQ(job->get_phase(), ENGINE_PHASE);
  EXPECT_EQ(job->as_dict()["error"], "");
  release(pid);
  pid = nth_pid("runs", 2);
  EXPECT_EQ(job->get_phase(), FORMAT_PHASE);
  release(pid);

  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 120)) << job->as_dict().dump(1);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료");
  EXPECT_EQ(job->recovered, std::vector<std::string>{RECOVERED_FORMAT + ENGINE_TOO});
  EXPECT_EQ(vellomi::engine::engine_update_name(job->engine_result), "updated");
  EXPECT_EQ(runs(), 2u);
}

TEST_F(Recovery, LastingMissingFormatIsExplainedAsTried) {
  install({RFORMAT, RFORMAT, RFORMAT}, Engine::Same);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error");
  EXPECT_TRUE(job->recover_failed);
  EXPECT_EQ(vellomi::engine::engine_update_name(job->engine_result), "same");
  EXPECT_EQ(d["error"], LASTING_FORMAT);
  EXPECT_NE(d["detail"].get<std::string>().find("Requested format is not available"), std::string::npos)
      << d.dump(1);
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(updates(), 1u);
}

// Failures the ladder leaves alone, and refusals that turn into another
// failure: how many runs happen and how the job ends.
TEST_F(Recovery, LadderRunsOnlyWhileAVideoIsMissingAndTheRefusalHolds) {
  struct Case {
    char const* name;
    std::string mode;
    std::vector<std::string> replies;  // the video reply is "{video}"
    std::size_t runs;
    std::string state;
    std::string error_head;  // "" when the error is empty
  };
  std::string const video = "{video}";
  std::vector<Case> const cases = {
      {"subtitles only are not recovered", "subs", {R403, R403}, 1, "error",
       "유튜브가 전송을 거부했습니다(403). 유튜브 규격 변경이 원인인 경우가 대부분입니다."},
      {"a video already present is not recovered", "video", {video + R403, R403}, 1, "done", ""},
      {"too many requests is never retried", "video", {R429, R403}, 1, "error",
       "요청이 많아 유튜브가 잠시 막았습니다."},
      {"a refusal that turns into 429 stops the ladder", "video", {R403, R429, R403}, 2, "error",
       "요청이 많아 유튜브가 잠시 막았습니다."},
      {"only a stream file keeps the video missing", "video",
       {R403 + "@F@{stream}\n", video}, 2, "done", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fake);
    fs::create_directories(fake);
    fs::remove_all(box.data_dir() / "bin");
    fs::remove_all(out);
    std::vector<std::string> replies;
    for (std::string r : c.replies) {
      if (auto at = r.find(video); at != std::string::npos) r.replace(at, video.size(), video_reply());
      if (auto at = r.find("@F@{stream}"); at != std::string::npos)
        r.replace(at, 11, "!writefile clip.f137.mp4 partial stream");
      replies.push_back(r);
    }
    install(replies);
    Manager m(box.settings(), box.tool_cache(), 2, parts());
    auto job = run_one(m, {{"mode", c.mode}});
    Json d = job->as_dict();
    EXPECT_EQ(runs(), c.runs);
    EXPECT_EQ(updates(), 0u);
    EXPECT_EQ(d["state"], c.state) << d.dump(1);
    EXPECT_FALSE(job->recover_failed);
    std::string e = d["error"];
    if (c.error_head.empty())
      EXPECT_EQ(e, "");
    else
      EXPECT_TRUE(begins(e, c.error_head)) << e;
    if (std::string(c.name).find("stream") != std::string::npos)
      EXPECT_EQ(job->recovered, std::vector<std::string>{RECOVERED_403});
    else
      EXPECT_TRUE(job->recovered.empty());
  }
}

TEST_F(Recovery, CancelDuringAPauseEndsAtOnceWithTheRefusalBack) {
  WorkParts slow = parts();
  slow.timings.recover_waits = {600, 600, 600};  // far longer than the wait below
  install({R403, R403});
  Manager m(box.settings(), box.tool_cache(), 2, slow);
  auto job = m.add(VIDEO_URL, opts());
  ASSERT_TRUE(wait_for([&] { return job->get_phase() == STEP1; }, 60)) << job->as_dict().dump(1);
  m.cancel(job->id);
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 60)) << job->as_dict().dump(1);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "canceled");
  EXPECT_EQ(d["phase"], "취소됨");
  // A canceled job's error is no failure to explain: the raw text only.
  EXPECT_EQ(d["error"], "");
  EXPECT_EQ(d["detail"], "unable to download video data: HTTP Error 403: Forbidden");
  EXPECT_FALSE(job->recover_failed);
  EXPECT_EQ(runs(), 1u);
}

TEST_F(Recovery, CancelDuringTheEngineUpdateLeavesTheUpdateRunning) {
  install({R403, R403, R403, R403}, Engine::Same, /*gate_runs=*/false, /*gate_update=*/true);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = m.add(VIDEO_URL, opts());
  std::string pid = nth_pid("updates", 1);
  ASSERT_EQ(job->get_phase(), ENGINE_PHASE);
  m.cancel(job->id);
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 60)) << job->as_dict().dump(1);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "canceled");
  EXPECT_EQ(vellomi::engine::engine_update_name(job->engine_result), "");
  EXPECT_EQ(d["error"], "");
  EXPECT_EQ(d["detail"], "unable to download video data: HTTP Error 403: Forbidden");
  EXPECT_EQ(runs(), 3u);

  // The abandoned update goes on for other jobs: once let through, it ends
  // and a later caller gets its remembered result without a second run.
  release(pid);
  upkeep.wait_idle();
  EXPECT_EQ(vellomi::engine::engine_update_name(upkeep.engine_self_update()), "same");
  EXPECT_EQ(updates(), 1u);
}

TEST_F(Recovery, NapEndsEarlyOnCancel) {
  Job job("https://www.youtube.com/watch?v=abcdefghijk", nullptr);
  EXPECT_TRUE(nap(job, 0.01));
  EXPECT_TRUE(nap(job, 0));
  job.request_stop();
  EXPECT_FALSE(nap(job, 600));  // returns at once, or this test never ends
}

// The real yt-dlp gets a real 403 from the local server.
struct RealRefusal : Recovery {
  void SetUp() override {
    Recovery::SetUp();
    testing::make_mp4(www / "clip.mp4");
    testing::write_file(www / "page.html",
                        testing::html_page("막힌 영상", {{"clip.mp4", "video/mp4", {}}}));
  }
};

TEST_F(RealRefusal, RefusalThatClearsIsRecoveredByARetry) {
  std::string bytes = testing::read_file(www / "clip.mp4");
  std::shared_ptr<Job> job;
  std::mutex job_mu;
  std::atomic<bool> open{false};
  std::atomic<int> refused{0};
  // The media is refused until the ladder has started its first step.
  srv.on("/clip.mp4", [&](Request const&) {
    if (!open) {
      std::shared_ptr<Job> j;
      {
        std::lock_guard<std::mutex> l(job_mu);
        j = job;
      }
      if (j && j->get_phase() == STEP1) open = true;
    }
    if (!open) {
      ++refused;
      return Response::text("forbidden", 403);
    }
    Response r;
    r.headers.push_back({"Content-Type", "video/mp4"});
    r.body = bytes;
    return r;
  });
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  {
    std::lock_guard<std::mutex> l(job_mu);
    job = m.add(srv.url("/page.html"), opts());
  }
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 180)) << job->as_dict().dump(1);
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료");
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(job->recovered, std::vector<std::string>{RECOVERED_403});
  EXPECT_EQ(vellomi::engine::engine_update_name(job->engine_result), "");
  EXPECT_TRUE(fs::is_regular_file(out / "막힌 영상 (1).mp4") || fs::is_regular_file(out / "막힌 영상.mp4"))
      << d.dump(1);
  srv.stop();  // the handlers refer to this test's locals
}

TEST_F(RealRefusal, LastingRefusalEndsExplainedAfterTheEngineUpdate) {
  srv.force_status("/clip.mp4", 403);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run_one(m, Json::object(), srv.url("/page.html"));
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error") << d.dump(1);
  EXPECT_TRUE(job->recover_failed);
  // The engine update cannot succeed offline, and leaves the user's tool
  // folder as it was: no copy of the system's yt-dlp to shadow it later.
  EXPECT_EQ(vellomi::engine::engine_update_name(job->engine_result), "failed");
  EXPECT_FALSE(fs::exists(box.data_dir() / "bin" / "yt-dlp"));
  EXPECT_EQ(d["error"], LASTING_403_ENGINE_FAILED);
  EXPECT_NE(d["detail"].get<std::string>().find("HTTP Error 403: Forbidden"), std::string::npos) << d.dump(1);
  // The first run and three more, each reaching the media.
  EXPECT_GE(srv.hits("/clip.mp4"), 4);
}

}  // namespace
}  // namespace vellomi::jobs
