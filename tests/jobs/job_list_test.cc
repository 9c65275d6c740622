// The job list kept in the data folder and the retry that queues a job again:
// unit cases on the stored file, whole jobs with the real yt-dlp against a
// local server, and a restart of vellomi-serve killed during a download.
#include <gtest/gtest.h>

#include <signal.h>

#include "jobs/job_list.h"
#include "jobs/manager.h"
#include "jobs/routes.h"
#include "local_jobs.h"
#include "served.h"
#include "platform/process.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/data_files.h"
#include "settings/folders.h"
#include "settings/notices.h"
#include "support/http_client.h"
#include "support/media.h"
#include "support/procs.h"
#include "support/sandbox.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

// Parsing runs without exceptions, so text that is not JSON gives a discarded value. A caller that
// polls the file while it is being replaced can test is_object() and try again.
Json read_list(fs::path const& file) {
  return Json::parse(testing::read_file(file), nullptr, false);
}

// One stored job with every member but `detail`, which the cases that need it add themselves. The
// options hold a key and a cookie source on purpose: later checks search the rewritten file for
// both. The percent stays at 40 whatever the state, to show whether a record is taken as stored.
Json record(std::string const& id, std::string const& state, std::string const& phase) {
  return Json{{"id", id},
              {"url", "http://127.0.0.1:9/" + id + ".mp4"},
              {"opts", {{"mode", "video_subs"}, {"quality", "720"}, {"outdir", "/nowhere"},
                        {"yt_api_key", "secret-key"}, {"cookies", "firefox"}}},
              {"created", 1000.5},
              {"state", state},
              {"phase", phase},
              {"title", "제목 " + id},
              {"percent", 40.0},
              {"files", Json::array({"/nowhere/a.mp4"})},
              {"error", ""},
              {"warning", ""}};
}

// `box` is declared before `file` because members are initialised in that order and the path is
// built from the sandbox. parts() leaves every choice unset, and a Manager made with it keeps its
// list at `file`.
struct JobList : ::testing::Test {
  testing::Sandbox box;
  fs::path file = box.data_dir() / JOB_LIST_NAME;
  WorkParts parts() { return {}; }
};

TEST_F(JobList, RunningAndQueuedComeBackInterruptedFinishedAsTheyWere) {
  testing::write_file(file, Json{{"jobs", Json::array({record("aaa", "running", "받는 중"),
                                                       record("bbb", "done", "완료"),
                                                       record("ccc", "queued", "대기 중")})}}
                                .dump());
  // The list is read while the Manager is built, so the file has to be written before this line.
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  Json list = m.snapshot();
  ASSERT_EQ(list.size(), 3u) << list.dump(1);
  EXPECT_EQ(list[0]["id"], "aaa");
  EXPECT_EQ(list[0]["state"], "error");
  EXPECT_EQ(list[0]["phase"], "중단됨");
  EXPECT_EQ(list[0]["error"], "프로그램이 끝나 받기가 중단됐습니다. [다시 시도]를 눌러 주세요.");
  EXPECT_EQ(list[0]["title"], "제목 aaa");
  EXPECT_EQ(list[0]["opts"]["mode"], "video_subs");
  EXPECT_EQ(list[0]["opts"]["quality"], "720");
  EXPECT_EQ(list[1]["state"], "done");
  EXPECT_EQ(list[1]["phase"], "완료");
  // A finished job keeps its stored 40 percent; reading back does not raise it to 100.
  EXPECT_EQ(list[1]["percent"], 40.0);
  EXPECT_EQ(list[1]["files"], Json::array({"/nowhere/a.mp4"}));
  EXPECT_EQ(list[2]["phase"], "중단됨");

  // The file is written again at once, and never with the key or the cookies.
  m.flush_list();
  // The raw text is searched, not the parsed members, so a secret would be found under whatever
  // name it was stored.
  std::string bytes = testing::read_file(file);
  EXPECT_EQ(bytes.find("secret-key"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("firefox"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("cookies"), std::string::npos) << bytes;
  Json again = read_list(file);
  ASSERT_EQ(again["jobs"].size(), 3u);
  EXPECT_EQ(again["jobs"][0]["phase"], "중단됨");
  EXPECT_EQ(again["jobs"][0]["opts"]["mode"], "video_subs");
}

// A state this program never writes (an older or damaged list) reads back as
// an interrupted job, as a queued or running one does; a record without a
// state, or with one that is not a text, is a plain failure with its own phase.
TEST_F(JobList, UnknownStatesComeBackInterruptedAndAMissingStateAsFailed) {
  // record() always sets a state, so the two cases without a usable one are made by hand: here the
  // member is gone, below it is null.
  Json missing = record("ddd", "", "실패");
  missing.erase("state");
  Json null_state = record("eee", "", "실패");
  null_state["state"] = nullptr;
  // The order matters to the loops below: places 0 to 2 hold texts that name no state, 3 and 4
  // hold no text at all, and 5 holds a known end state that must pass through unchanged.
  testing::write_file(file, Json{{"jobs", Json::array({record("aaa", "paused", "멈춤"), record("bbb", "DONE", "완료"),
                                                       record("ccc", "", "완료"), missing, null_state,
                                                       record("fff", "canceled", "취소됨")})}}
                                .dump());
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  Json list = m.snapshot();
  ASSERT_EQ(list.size(), 6u) << list.dump(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]["state"], "error") << list[i].dump(1);
    EXPECT_EQ(list[i]["phase"], "중단됨") << list[i].dump(1);
    EXPECT_EQ(list[i]["error"], "프로그램이 끝나 받기가 중단됐습니다. [다시 시도]를 눌러 주세요.");
  }
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ(list[i]["state"], "error") << list[i].dump(1);
    EXPECT_EQ(list[i]["phase"], "실패") << list[i].dump(1);
  }
  EXPECT_EQ(list[5]["state"], "canceled");
  EXPECT_EQ(list[5]["phase"], "취소됨");
  // Read back, each is an ended job: the list is no busier than before.
  for (auto const& d : list) EXPECT_TRUE(is_end_state(m.get(d["id"])->get_state())) << d.dump(1);
}

// A failed job's Korean sentence and the raw text behind it come back apart,
// as they were stored; a list written before `detail` existed keeps its
// notice whole and shows it split.
TEST_F(JobList, ErrorAndDetailComeBackApart) {
  Json split = record("aaa", "error", "실패");
  split["error"] = "그 주소에 페이지가 없습니다(404).";
  split["detail"] = "HTTP Error 404: Not Found";
  Json older = record("bbb", "error", "실패");
  // The blank line is where an older notice is split: the text before it becomes `error` and the
  // text after it `detail`, so this record must end up equal to the first one.
  older["error"] = "그 주소에 페이지가 없습니다(404).\n\nHTTP Error 404: Not Found";
  // Kept out of the first file, since one member of the wrong type costs the whole list and would
  // hide the two good records.
  Json bad = record("ccc", "error", "실패");
  bad["detail"] = 5;
  testing::write_file(file, Json{{"jobs", Json::array({split, older})}}.dump());
  {
    // The inner scope ends this Manager before the file is replaced further down, so two managers
    // never share one list.
    Manager m(box.settings(), box.tool_cache(), 2, parts());
    Json list = m.snapshot();
    ASSERT_EQ(list.size(), 2u) << list.dump(1);
    for (auto const& j : list) {
      EXPECT_EQ(j["error"], "그 주소에 페이지가 없습니다(404).") << j.dump(1);
      EXPECT_EQ(j["detail"], "HTTP Error 404: Not Found") << j.dump(1);
    }
    m.flush_list();
  }
  // Both records are now stored in the split form, so the older one has been converted by a single
  // read and write.
  Json again = read_list(file);
  ASSERT_EQ(again["jobs"].size(), 2u);
  for (auto const& j : again["jobs"]) {
    EXPECT_EQ(j["error"], "그 주소에 페이지가 없습니다(404).");
    EXPECT_EQ(j["detail"], "HTTP Error 404: Not Found");
  }
  // A detail that is no text makes the list a damaged one.
  testing::write_file(file, Json{{"jobs", Json::array({bad})}}.dump());
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  // The whole list is given up, not just the one bad record.
  EXPECT_TRUE(m.snapshot().empty());
}

TEST_F(JobList, EightyJobRuleHoldsAcrossARestart) {
  Json jobs = Json::array();
  // Of the 85 records the five oldest, id0 to id4, are dropped, which leaves id5 first and id84
  // last.
  for (int i = 0; i < 85; ++i) jobs.push_back(record("id" + std::to_string(i), "done", "완료"));
  testing::write_file(file, Json{{"jobs", jobs}}.dump());
  {
    Manager m(box.settings(), box.tool_cache(), 2, parts());
    Json list = m.snapshot();
    ASSERT_EQ(list.size(), 80u);
    EXPECT_EQ(list[0]["id"], "id5");
    EXPECT_EQ(list[79]["id"], "id84");
  }
  // Nothing was flushed by hand: the shortened list has to be on disk by the time the Manager is
  // gone.
  EXPECT_EQ(read_list(file)["jobs"].size(), 80u);
}

TEST_F(JobList, BrokenFileGivesAnEmptyListAndNoListKeptWhenAskedForNone) {
  testing::write_file(file, "{not json");
  {
    Manager m(box.settings(), box.tool_cache(), 2, parts());
    EXPECT_TRUE(m.snapshot().empty());
  }
  fs::remove(file);
  WorkParts none;
  // An empty path that is set turns the stored list off. That differs from leaving the member
  // unset, as parts() does, which gives the usual file in the data folder.
  none.job_list = fs::path{};
  {
    Manager m(box.settings(), box.tool_cache(), 2, none);
    // Clearing the list and then ending the Manager are two occasions for a write, and neither may
    // create the file.
    m.clear_finished();
  }
  EXPECT_FALSE(fs::exists(file));
}

// One bad byte or a cut must not cost the whole history for good: the file
// is kept aside before the first write, the screen says where, and the list
// starts anew.
TEST_F(JobList, DamagedListIsKeptAsideAndTheHistoryStartsAnew) {
  // The sound list from which each damaged one is made, so that a case differs from it in one
  // respect only.
  std::string const whole = Json{{"jobs", Json::array({record("aaa", "done", "완료"), record("bbb", "done", "완료")})},
                                 {"folders", Json::array({"/nowhere"})}}
                                .dump(1);
  Json wrong = Json::parse(whole);
  // A text where a number belongs: the JSON itself is still valid, so only a check of the member
  // types can notice it.
  wrong["jobs"][1]["percent"] = "사십";
  Json deep = Json::parse(whole);
  deep["jobs"][1]["opts"]["x"] = "DEEP";
  std::string deep_text = deep.dump();
  // The six characters replaced are DEEP and its two quotes. The brackets go into the finished
  // text, so the test never has to build or dump a value nested that deep; the reader must refuse
  // it without exhausting its stack.
  deep_text.replace(deep_text.find("\"DEEP\""), 6, std::string(100000, '[') + std::string(100000, ']'));
  std::string invalid = whole;
  // Only the first byte of a three-byte Korean character is overwritten. 0xff occurs nowhere in
  // valid UTF-8, so the title can no longer be read as text.
  invalid.replace(invalid.find("제목 bbb"), 1, "\xff");
  // Blanks after the closing brace are legal JSON, so the size, one byte above the cap, is the
  // only thing wrong here.
  std::string over = whole + std::string(settings::MAX_LIST_BYTES + 1 - whole.size(), ' ');

  struct Case {
    char const* what;
    std::string bytes;
  } const cases[] = {
      {"invalid byte", invalid},
      {"cut", whole.substr(0, whole.size() / 2)},
      {"member of the wrong type", wrong.dump(1)},
      {"nested 100000 deep", deep_text},
      {"over the cap", over},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder and with the notices taken away, otherwise the copy
    // and the notice of the case before would be counted again.
    fs::remove_all(box.data_dir());
    box.settings().notices().take();
    testing::write_file(file, c.bytes);
    Manager m(box.settings(), box.tool_cache(), 2, parts());
    EXPECT_TRUE(m.snapshot().empty());
    std::vector<fs::path> kept;
    // The copy is found by the start of its name, because the rest of the name is not fixed.
    for (auto const& e : fs::directory_iterator(box.data_dir()))
      if (e.path().filename().string().starts_with("jobs.json.damaged-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    // The two texts are compared inside EXPECT_TRUE so that a failure prints this one sentence and
    // not the huge or invalid content.
    EXPECT_TRUE(testing::read_file(kept[0]) == c.bytes) << "the copy holds the file as it was";
    // The copy holds the same history as the list, so it too is open to its owner alone.
    EXPECT_EQ(fs::status(kept[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Exactly one notice is expected, and it names the full path of the copy so that the user can
    // find it.
    EXPECT_EQ(box.settings().notices().take(),
              std::vector<std::string>{"작업 목록 파일이 손상되어 따로 보관하고 새로 시작합니다: " + kept[0].string()});
    m.flush_list();
    Json fresh = read_list(file);
    EXPECT_EQ(fresh["jobs"], Json::array()) << fresh.dump();
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }

  // The same list whole (and padded up to the cap) is read as it is.
  fs::remove_all(box.data_dir());
  // Padded to exactly the cap, which is therefore still allowed; the case above with one more byte
  // is not.
  testing::write_file(file, whole + std::string(settings::MAX_LIST_BYTES - whole.size(), ' '));
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  EXPECT_EQ(m.snapshot().size(), 2u);
  EXPECT_TRUE(box.settings().notices().take().empty());
}

TEST_F(JobList, RetryOfAnUnknownIdIs404) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto r = route_retry(m, {{"id", "nothing"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["ok"], false);
  EXPECT_EQ(r.body["error"], "그 항목을 찾을 수 없습니다.");
  // A request without an id is answered like one with an unknown id, so the route needs no
  // separate error for it.
  EXPECT_EQ(route_retry(m, Json::object()).status, 404);
}

// Whole jobs run inside the test process, with the files in `www` offered by the local server and
// the results landing in `out`.
struct KeptJobs : testing::LocalJobs {
  fs::path list_file() { return box.data_dir() / JOB_LIST_NAME; }

  fs::path big_video() {
    testing::Mp4Options big;
    big.seconds = 3;
    // 3 seconds at 2000 kbit/s make 6000 kbit, and divided by 8 that is 750 KB: enough for a
    // throttled download to be caught halfway.
    big.video_kbps = 2000;  // about 750 KB
    testing::make_mp4(www / "big.mp4", big);
    return www / "big.mp4";
  }
};

TEST_F(KeptJobs, StateChangesAreWrittenWithoutKeyOrCookies) {
  testing::make_mp4(www / "clip.mp4");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  // Even the harmless choice "none" must not bring the cookies member into the file, which is why
  // the check below looks for the member's name.
  auto job = m.add(srv.url("/clip.mp4"), opts({{"yt_api_key", "secret-key"}, {"cookies", "none"}}));
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 180));
  // State changes may still be waiting to be written, so the list is flushed before the file is
  // read.
  m.flush_list();
  std::string bytes = testing::read_file(list_file());
  EXPECT_EQ(bytes.find("secret-key"), std::string::npos);
  EXPECT_EQ(bytes.find("cookies"), std::string::npos);
  Json list = read_list(list_file());
  ASSERT_EQ(list["jobs"].size(), 1u);
  EXPECT_EQ(list["jobs"][0]["state"], "done");
  EXPECT_EQ(list["jobs"][0]["phase"], "완료");
  EXPECT_EQ(list["jobs"][0]["files"], Json::array({(out / "clip.mp4").string()}));

  // A removed job has to leave the stored list too, or it would be back after the next start.
  m.remove(job->id);
  m.flush_list();
  EXPECT_TRUE(read_list(list_file())["jobs"].empty());
}

TEST_F(KeptJobs, RetryKeepsTheJobsOwnModeAndPlaceAndSavesNoConfiguration) {
  big_video();
  // The throttle holds this download open long enough to try a retry while it runs and then to
  // cancel it.
  srv.throttle("/big.mp4", 40000);
  testing::make_mp4(www / "clip.mp4");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto first = m.add(srv.url("/big.mp4"), opts());
  // The second job is there for the order: after the retry the first one must still stand before
  // it.
  auto second = m.add(srv.url("/clip.mp4"), opts());
  // The count is read under the job's lock because a worker thread is changing it at the same
  // time.
  ASSERT_TRUE(wait_for([&] { return first->locked([](Job& j) { return j.downloaded > 0; }); }, 120));

  // Still running: refused.
  auto busy = route_retry(m, {{"id", first->id}});
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body["ok"], false);

  m.cancel(first->id);
  // A retry is refused while the job is active, so its end is awaited after the cancel.
  ASSERT_TRUE(wait_for([&] { return finished(*first); }, 60));
  ASSERT_TRUE(wait_for([&] { return finished(*second); }, 180));

  // The screen now shows another mode, saved as the configuration.
  box.settings().config().save({{"mode", "subs"}, {"outdir", (box.root() / "elsewhere").string()}});
  std::string config_before = testing::read_file(box.settings().folders().config_path);

  srv.clear_throttle("/big.mp4");
  auto r = route_retry(m, {{"id", first->id}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_EQ(r.body["id"], first->id);

  Json list = m.snapshot();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], first->id);
  EXPECT_EQ(list[1]["id"], second->id);
  // Looked up again by its id, so the checks below hold whether or not the retry put a new object
  // in the place of `first`.
  auto again = m.get(first->id);
  ASSERT_TRUE(again);
  ASSERT_TRUE(wait_for([&] { return finished(*again); }, 180));
  Json d = again->as_dict();
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["opts"]["mode"], "video");
  EXPECT_EQ(d["opts"]["outdir"], out.string());
  EXPECT_TRUE(fs::exists(out / "big.mp4"));
  EXPECT_FALSE(fs::exists(box.root() / "elsewhere"));
  // The whole file is compared, so a retry that saved anything into the configuration would be
  // noticed.
  EXPECT_EQ(testing::read_file(box.settings().folders().config_path), config_before);
}

// The same kind of job, but run by a separate vellomi-serve process and watched only through its
// HTTP interface and its files.
struct Served : testing::ServedEngine {
  fs::path list_file() { return box.data_dir() / JOB_LIST_NAME; }
  void big_video() {
    testing::Mp4Options big;
    big.seconds = 3;
    big.video_kbps = 2000;  // about 750 KB
    testing::make_mp4(www / "big.mp4", big);
  }
};

TEST_F(Served, RestartAfterAKillShowsTheJobInterruptedAndRetryResumesIt) {
  big_video();
  srv.throttle("/big.mp4", 40000);
  auto engine = start_engine();
  ASSERT_GT(engine.port, 0) << engine.address;
  Json reply = api(engine, "POST", "/api/download",
                   {{"urls", {srv.url("/big.mp4")}}, {"outdir", out.string()}, {"mode", "video"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  std::string id = reply["ids"][0];

  // Killed while the partial file grows in the job's own folder and the
  // list says "running".
  fs::path part = out / (".vellomi-work-" + id) / "big [big].mp4.part";
  ASSERT_TRUE(wait_for([&] {
    std::error_code ec;
    // On failure file_size returns the largest possible number, which is not below 100000, so the
    // error code has to be tested as well. Without it a file that is not there yet would pass as
    // big enough.
    if (fs::file_size(part, ec) < 100000 || ec) return false;
    Json l = read_list(list_file());
    return l.is_object() && !l["jobs"].empty() && l["jobs"][0]["state"] == "running";
  }, 120)) << job_of(engine, id).dump(1);
  ::kill(engine.proc.pid(), SIGKILL);
  // Waiting reaps the process, so the list and the partial file are examined only after it is
  // really gone.
  engine.proc.wait();
  // Whatever the killed engine started has ended with it.
  ASSERT_TRUE(wait_for([&] { return testing::live_processes_mentioning(srv.url("/big.mp4")).empty(); }, 30));
  // Measured after the downloader has ended too, because the resumed request must begin at exactly
  // this size.
  auto partial_size = fs::file_size(part);
  ASSERT_GT(partial_size, 0u);

  srv.clear_throttle("/big.mp4");
  // The second process works on the same sandbox, and the stored list is how it knows about the
  // job.
  auto engine2 = start_engine();
  Json j = job_of(engine2, id);
  ASSERT_TRUE(j.is_object()) << api(engine2, "GET", "/api/jobs").dump(1);
  EXPECT_EQ(j["state"], "error");
  EXPECT_EQ(j["phase"], "중단됨");
  EXPECT_EQ(j["error"], "프로그램이 끝나 받기가 중단됐습니다. [다시 시도]를 눌러 주세요.");

  int status = 0;
  Json r = api(engine2, "POST", "/api/retry", {{"id", id}}, &status);
  EXPECT_EQ(status, 200) << r.dump();
  EXPECT_EQ(r["id"], id);
  ASSERT_TRUE(wait_for([&] {
    Json now = job_of(engine2, id);
    // An answer that is not an object counts as not finished yet, so a failed lookup only leads to
    // another try.
    return now.is_object() && now["state"] != "queued" && now["state"] != "running";
  }, 180));
  Json done = job_of(engine2, id);
  EXPECT_EQ(done["state"], "done") << done.dump(1);
  EXPECT_EQ(done["phase"], "완료");
  EXPECT_TRUE(fs::exists(out / "big.mp4"));
  // A finished job takes its whole work folder away, not just the partial file.
  EXPECT_FALSE(fs::exists(part.parent_path()));

  // The run resumed: the last request for the file asked for the rest only.
  std::string range;
  // Each match overwrites the one before, so the value left is from the last GET, the one sent
  // after the restart.
  for (auto const& req : srv.requests())
    if (req.path == "/big.mp4" && req.method == "GET") range = req.header("range");
  EXPECT_NE(range, "") << "no resuming request";
  // With 150000 bytes on disk, for example, the header has to contain "bytes=150000".
  EXPECT_NE(range.find("bytes=" + std::to_string(partial_size)), std::string::npos) << range;

  ::kill(engine2.proc.pid(), SIGTERM);
  engine2.proc.wait();
}

}  // namespace
}  // namespace vellomi::jobs
