// The maintenance tasks: the engine's self-update through a scripted engine,
// and the ffmpeg installation from archives served by a local server.
//
// The engine here is vellomi-fake-tool under the name yt-dlp: it stands for
// yt-dlp's "-U" self-update, which the real engine cannot do offline. Its
// script sits beside the file that is run ("{path}.script").
#include "engine/maintenance.h"
#include "engine/upkeep.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <cctype>
#include <future>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "engine/routes.h"
#include "settings/folders.h"
#include "support/digest.h"
#include "support/held_reply.h"
#include "support/local_server.h"
#include "support/sandbox.h"
#include "upkeep_fixture.h"
#include "support/tool_files.h"
#include "tools/child.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {
namespace {

namespace fs = std::filesystem;
using testing::LocalServer;
using testing::sha256_hex;
using testing::Sandbox;
using testing::fake_tool;
using tools::MaintRecord;

// First line of every download error; the text ends in a newline because the failure's kind and
// detail follow it, as in DOWNLOAD_FAILED + "HTTPError: HTTP Error 404".
std::string const DOWNLOAD_FAILED = "내려받기 실패 — 인터넷 연결을 확인하세요.\n";
// The whole error when an archive unpacks but holds no ffmpeg. InstallationOutcomes also uses it
// to pick the extra checks for that case.
std::string const NO_FFMPEG = "압축 파일 안에서 ffmpeg 를 찾지 못했습니다.";

// One archive entry: a name ending in "/" is a folder.
struct Entry {
  std::string name;
  // Ignored for a folder entry, since make_zip adds the name alone.
  std::string content;
};

// A ZIP archive with these entries in this order, stored uncompressed.
std::string make_zip(fs::path const& path, std::vector<Entry> const& entries) {
  int err = 0;
  // ZIP_TRUNCATE drops an archive already at this path, so the result holds just the entries given
  // here.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (auto const& e : entries) {
    // The emptiness check comes first because back() on an empty string is undefined.
    if (!e.name.empty() && e.name.back() == '/') {
      EXPECT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // the entries must stay alive and unchanged until then; the const reference to the caller's
    // vector gives that.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(idx, 0) << e.name;
    // Stored entries keep their full size, so a test can set the archive's length through its
    // contents: 3 MiB of README gives a download of a little over 3 MiB.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  // The file is written by zip_close, not by the add calls, so reading it back for the digest must
  // come after this.
  EXPECT_EQ(zip_close(z), 0);
  return testing::read_file(path);
}

// The fixed seed gives the same bytes in each run, so an archive built from them does not vary in
// content from run to run.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Real shell scripts rather than plain text, so that a test can run the installed file and see
// from its output that it is executable and whole.
std::string const FFMPEG_SH = "#!/bin/sh\necho fake-ffmpeg\n";
std::string const FFPROBE_SH = "#!/bin/sh\necho fake-ffprobe\n";

// Fixture for the task tests. A test describes the world first (sources, engine, held replies),
// starts a task through upkeep_, waits for it to go idle and then reads the record the task left.
// Tasks run in the background, so a record read before wait_idle shows a step on the way.
class Maintenance : public UpkeepFixture {
 public:
  void SetUp() override {
    // No tool outside the sandbox: an engine is there only when a test puts one.
    box_.set_env("PATH", (box_.root() / "path").string());
    fs::create_directories(box_.root() / "path");
    // The folder is made before the server is told to serve it; tests then drop their archives
    // into it by name.
    fs::create_directories(www());
    server_.serve_dir(www());
    // An empty source list until a test names its own, so an installation can download nothing by
    // accident.
    sources({});
    reset_records();
    // A remembered automatic update would answer engine_self_update without running the engine, so
    // each test starts with none.
    upkeep_->set_engine_tried({});
  }
  void TearDown() override {
    // The order matters: the task has to end first because its end is what asks for the check,
    // then the check has to end, and only then can the records be cleared for good.
    upkeep_->wait_idle();
    // The check re-requested at the end of a task would write into the next test.
    testing::wait_for([this] { return !upkeep_->records().update_info().checking; }, 60);
    reset_records();
    upkeep_->set_engine_tried({});
  }

  void reset_records() {
    // The record is replaced as a whole inside the update callback, so no field of an earlier task
    // stays behind.
    upkeep_->records().update_maint([](MaintRecord& m) { m = MaintRecord{}; });
    upkeep_->records().update_update_info([](tools::UpdateInfo& r) { r = tools::UpdateInfo{}; });
    box_.tool_cache().clear();
  }

  fs::path www() const { return box_.root() / "www"; }
  fs::path download_file() const { return upkeep_->tools().folders().data_dir / DOWNLOAD_FILE_NAME; }

  // The archive sources, as {url, sha256}; the update check goes to the local server.
  void sources(std::vector<std::pair<std::string, std::string>> const& list) {
    // An explicit array makes an empty list come out as [] and not as null.
    Json zips = Json::array();
    for (auto const& [url, sha] : list) zips.push_back({{"url", url}, {"sha256", sha}});
    // Each call writes a new file: SetUp takes services-1.json and a test's first own call
    // services-2.json, so the variable's value changes along with the content.
    fs::path file = box_.root() / ("services-" + std::to_string(++services_files_) + ".json");
    // Only the GitHub address leads to the local server. The others name port 9 on the loopback
    // address, which these tests count on being closed, so such a request fails without leaving
    // the machine.
    testing::write_file(file, Json{{"github_api_base", server_.url("")},
                                   {"data_api_base", "http://127.0.0.1:9"},
                                   {"update_base", "http://127.0.0.1:9"},
                                   {"ytdlp_release", "https://127.0.0.1:9/rel"},
                                   {"ffmpeg_zips", zips}}
                                  .dump());
    // The file is complete before the variable points to it, and the variable is set inside
    // renew_services so that the change and the renewal go together.
    renew_services([&] { box_.set_env("VELLOMI_SERVICES", file.string()); });
  }

  // The only archive source answers (with 404) once the returned file
  // exists, so the installation stays in its download step until then.
  fs::path hold_download() {
    fs::path go = box_.root() / "go";
    // The path is captured by value because the handler runs on after this function has returned.
    server_.on("/held.zip", [go](testing::Request const&) {
      // The wait has a limit, so a test that fails before it creates the file does not block the
      // server for ever.
      testing::wait_for([&] { return fs::exists(go); }, 60);
      return testing::Response::text("x", 404);
    });
    // The digest only fills its place: the reply is a 404, so the installation ends with the HTTP
    // error and not with a mismatch.
    sources({{server_.url("/held.zip"), sha256_hex("held")}});
    return go;
  }

  // Puts the fake engine on PATH (so the task copies it) or into USER_BIN.
  // The script goes beside the file the task will run: USER_BIN/yt-dlp.
  void engine(std::string const& script, bool in_user_bin = false) {
    // Needed in both modes, because the script goes into USER_BIN even when the engine itself is
    // put on PATH.
    fs::create_directories(user_bin());
    fs::path link = (in_user_bin ? user_bin() : box_.root() / "path") / "yt-dlp";
    // Throws if the link is already there, so a test that calls this in a loop must remove the old
    // link first.
    fs::create_symlink(fake_tool(), link);
    // The "args" line makes the fake tool log its arguments, which is what runs_with counts.
    // Without it no run of the engine would be seen.
    testing::write_file(user_bin() / "yt-dlp.script", "args " + args_log().string() + "\n" + script);
  }
  fs::path args_log() const { return box_.root() / "args.log"; }
  // How many runs of the engine had this argument.
  int runs_with(std::string const& arg) const {
    // No log yet means that the engine has not run, which counts as 0 and is no failure.
    if (!fs::exists(args_log())) return 0;
    int n = 0;
    // The log has one argument to a line and the whole line must match. The comparison adds 0 or
    // 1, so a run given "-U" once counts once, and the count grows until the log is removed.
    for (auto const& line : split(testing::read_file(args_log()), "\n")) n += line == arg;
    return n;
  }

  MaintRecord run_engine_task() {
    // Only starts the task; the record is final once wait_idle has returned.
    upkeep_->update_engine();
    upkeep_->wait_idle();
    return upkeep_->records().maint();
  }
  MaintRecord run_install() {
    upkeep_->install_ffmpeg();
    upkeep_->wait_idle();
    return upkeep_->records().maint();
  }

  // No download file and no temporary file is left behind.
  void expect_no_leftovers() const {
    EXPECT_FALSE(fs::exists(download_file()));
    std::error_code ec;
    for (auto const& dir : {user_bin(), upkeep_->tools().folders().data_dir}) {
      // USER_BIN may be missing when a task installed nothing, and a missing folder has no
      // leftovers.
      if (!fs::exists(dir)) continue;
      for (auto const& e : fs::directory_iterator(dir, ec))
        EXPECT_FALSE(e.path().string().ends_with(".vellomi-tmp")) << e.path();
    }
  }

  LocalServer server_;
  int services_files_ = 0;
};

// ---- engine update task ----

struct EngineCase {
  std::string name;
  std::string script;
  // In each case just one of message and error has text: success fills the first and failure the
  // second.
  std::string message;
  std::string error;
};

TEST_F(Maintenance, EngineTaskResults) {
  // 700 characters of 3 bytes each, 2100 bytes in all. The task keeps the last 600 characters, so
  // the expected text starts at byte 2100 - 1800 = 300. A limit counted in bytes would give a
  // shorter text and fail here.
  std::string long_tail;
  for (int i = 0; i < 700; ++i) long_tail += "가";
  // The cases fix how the output is read: "up to date" is found in any letter case, the version is
  // the first line of "--version" with the spaces around it cut off, and a version run that fails
  // or prints nothing only shortens the message without making the update fail.
  std::vector<EngineCase> cases = {
      {"up to date with version",
       "ifarg -U out yt-dlp is up to date (stable@2025.09.26)\nifarg --version out 2025.09.26\n",
       "이미 최신입니다 (버전 2025.09.26)", ""},
      {"up to date, version fails", "ifarg -U out Latest version: x. yt-dlp is UP TO DATE\nifarg --version exit 1\n",
       "이미 최신입니다", ""},
      {"updated with version",
       "ifarg -U out Updating to stable@2025.10.01\nifarg --version out   2025.10.01  \nifarg --version out extra\n",
       "엔진을 최신 2025.10.01 으로 업데이트했습니다", ""},
      {"updated, version fails", "ifarg -U out Updated yt-dlp\nifarg --version exit 2\n", "엔진 업데이트 완료", ""},
      {"updated, version silent", "ifarg -U out Updated yt-dlp\n", "엔진 업데이트 완료", ""},
      {"-U fails", "ifarg -U err ERROR: Unable to write to file\nifarg -U exit 1\n", "",
       "업데이트 실패\nERROR: Unable to write to file"},
      {"-U fails with a long output", "ifarg -U out " + long_tail + "\nifarg -U exit 1\n", "",
       "업데이트 실패\n" + long_tail.substr(long_tail.size() - 600 * 3)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts without the last one's link, script and log; a log left over would make the
    // count of "-U" runs below wrong. The error_code forms keep a missing file from throwing.
    fs::remove_all(user_bin(), ec);
    fs::remove(args_log(), ec);
    fs::remove(box_.root() / "path" / "yt-dlp", ec);
    engine(c.script, true);
    MaintRecord m = run_engine_task();
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(m.what, "engine");
    EXPECT_EQ(m.percent, 100);
    EXPECT_EQ(m.message, c.message);
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(runs_with("-U"), 1);
  }
}

TEST_F(Maintenance, EngineOnPathIsCopiedIntoUserBinAndRunThere) {
  engine("ifarg -U out yt-dlp is up to date\nifarg --version out 2025.09.26\n");
  fs::path target = user_bin() / "yt-dlp";
  MaintRecord m = run_engine_task();
  EXPECT_EQ(m.message, "이미 최신입니다 (버전 2025.09.26)");
  // A real copy with the source's bits and time, not a link.
  ASSERT_TRUE(fs::exists(target));
  // fs::exists follows links, so the check above would pass for a link too; this one tells the
  // copy from it.
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(fs::status(target).permissions(), fs::status(fake_tool()).permissions());
  EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(fake_tool()));
  EXPECT_EQ(fs::file_size(target), fs::file_size(fake_tool()));
  // The script beside the copy was read, so the copy is what ran.
  EXPECT_EQ(runs_with("-U"), 1);
  expect_no_leftovers();
}

TEST_F(Maintenance, EngineAlreadyInUserBinIsNotCopied) {
  engine("ifarg -U out yt-dlp is up to date\n", true);
  run_engine_task();
  // A copy would have put a regular file in the link's place, so the link still being there shows
  // that the engine was run as it was.
  EXPECT_TRUE(fs::is_symlink(user_bin() / "yt-dlp"));
  EXPECT_EQ(runs_with("-U"), 1);
}

TEST_F(Maintenance, EngineNotFound) {
  // With no engine the update installs one; the release folder here is a
  // closed port, so nothing comes and nothing is left.
  MaintRecord m = run_engine_task();
  EXPECT_FALSE(m.busy);
  EXPECT_EQ(m.what, "engine");
  EXPECT_EQ(m.percent, 100);
  EXPECT_EQ(m.message, "");
  // Only the first line is compared, because the detail after it depends on how the connection
  // failed.
  EXPECT_TRUE(m.error.starts_with(DOWNLOAD_FAILED)) << m.error;
  EXPECT_FALSE(fs::exists(user_bin() / "yt-dlp"));
  expect_no_leftovers();
}

TEST_F(Maintenance, CopyFailureIsReportedWithItsKind) {
  // The engine is on PATH only, so the task has to copy it and meets the blocked folder. Its
  // script is deleted with USER_BIN, which does no harm as the engine is not expected to run.
  engine("");
  // USER_BIN cannot be created: a file stands in its place.
  fs::remove_all(user_bin());
  testing::write_file(user_bin(), "not a folder");
  MaintRecord m = run_engine_task();
  EXPECT_EQ(m.message, "");
  EXPECT_TRUE(m.error.starts_with("OSError: ")) << m.error;
}

TEST_F(Maintenance, TwoRequestsStartOneTaskAndTheEndResetsTheCheck) {
  fs::path go = box_.root() / "go";
  // The arguments are logged before the wait, so the test can see that "-U" has begun while the
  // task is still held.
  engine("ifarg -U waitfile " + go.string() + "\nifarg -U out yt-dlp is up to date\n", true);
  // Planted values of an old check, chosen so that they can be told from a new result: after the
  // task neither this version nor "yes" may be left.
  upkeep_->records().update_update_info([](tools::UpdateInfo& r) {
    r.checked = true;
    r.latest = "2099.01.01";
    r.outdated = true;
    r.yt_state = "yes";
    r.yt_count = 3;
  });
  EXPECT_EQ(route_update_engine(*upkeep_, Json::object()).body, Json({{"ok", true}}));
  // The worker waits in "-U"; the record shows that step.
  ASSERT_TRUE(testing::wait_for([&] { return runs_with("-U") == 1; }));
  MaintRecord running = upkeep_->records().maint();
  EXPECT_TRUE(running.busy);
  EXPECT_EQ(running.what, "engine");
  EXPECT_EQ(running.percent, 55);
  EXPECT_EQ(running.message, "최신 버전을 확인하는 중");
  EXPECT_EQ(running.error, "");
  // The routes answer ok even when a task is running and the request starts nothing, so the
  // refusal shows only in the counts and the record below.
  EXPECT_EQ(route_update_engine(*upkeep_, Json::object()).body, Json({{"ok", true}}));
  EXPECT_EQ(route_install_ffmpeg(*upkeep_, Json::object()).body, Json({{"ok", true}}));
  // Releases the engine; wait_idle before this would wait for a task that cannot go on.
  testing::write_file(go, "");
  upkeep_->wait_idle();
  EXPECT_EQ(runs_with("-U"), 1);
  EXPECT_EQ(upkeep_->records().maint().what, "engine");
  EXPECT_EQ(server_.hits("/ffmpeg.zip"), 0);
  // The old check result is gone and a new check was asked for.
  auto info = upkeep_->records().update_info();
  // The new check may or may not have finished by now, so an empty version and a fresh one are
  // both right; only the planted one is wrong.
  EXPECT_TRUE(info.latest.empty() || info.latest != "2099.01.01");
  EXPECT_NE(info.yt_state, "yes");
}

TEST_F(Maintenance, StartingATaskSetsTheFirstStep) {
  fs::path go = hold_download();
  upkeep_->install_ffmpeg();
  // The request has arrived but has no answer yet, so the record stays at the step before any size
  // is known: 2 percent and a message without megabytes.
  ASSERT_TRUE(testing::wait_for([&] { return server_.hits("/held.zip") == 1; }));
  MaintRecord m = upkeep_->records().maint();
  EXPECT_TRUE(m.busy);
  EXPECT_EQ(m.what, "ffmpeg");
  EXPECT_EQ(m.percent, 2);
  EXPECT_EQ(m.message, "내려받는 중");
  upkeep_->update_engine();  // refused silently
  testing::write_file(go, "");
  upkeep_->wait_idle();
  EXPECT_EQ(upkeep_->records().maint().what, "ffmpeg");
  // The installation's own error is still there, so the refused engine request did not overwrite
  // the record.
  EXPECT_EQ(upkeep_->records().maint().error, DOWNLOAD_FAILED + "HTTPError: HTTP Error 404");
  expect_no_leftovers();
}

// ---- automatic engine update ----

struct AutoCase {
  std::string script;
  // The name of the EngineUpdate value, compared both with what the call returns and with what is
  // remembered afterwards.
  std::string result;
  std::string message;
  std::string error;
};

TEST_F(Maintenance, AutomaticUpdateResults) {
  // The last case prints "up to date" but exits with 1 and is expected to fail: the exit code
  // outranks the text.
  std::vector<AutoCase> cases = {
      {"ifarg -U out yt-dlp is up to date (2025.09.26)\n", "same", "엔진은 이미 최신입니다", ""},
      {"ifarg -U out Updated yt-dlp to stable@2025.10.01\n", "updated", "자동 복구로 엔진을 최신으로 바꿨습니다", ""},
      {"ifarg -U out yt-dlp is up to date\nifarg -U exit 1\n", "failed", "", "자동 엔진 업데이트에 실패했습니다"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.result);
    std::error_code ec;
    fs::remove_all(user_bin(), ec);
    fs::remove(args_log(), ec);
    fs::remove(box_.root() / "path" / "yt-dlp", ec);
    // Needed in each round, since the last case's result is only moments old and would be returned
    // in place of a run.
    upkeep_->set_engine_tried({});
    engine(c.script);  // on PATH: copied first, without a progress line of its own
    EXPECT_EQ(vellomi::engine::engine_update_name(upkeep_->engine_self_update()), c.result);
    MaintRecord m = upkeep_->records().maint();
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(m.what, "engine");
    EXPECT_EQ(m.percent, 100);
    EXPECT_EQ(m.message, c.message);
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(runs_with("-U"), 1);
    EXPECT_FALSE(fs::is_symlink(user_bin() / "yt-dlp"));
    EXPECT_EQ(vellomi::engine::engine_update_name(upkeep_->engine_tried().r), c.result);
    EXPECT_NEAR(upkeep_->engine_tried().t, now_seconds(), 60);
    // The check asked for at the end of this update has to finish before the next case replaces
    // the engine and its files.
    testing::wait_for([this] { return !upkeep_->records().update_info().checking; }, 60);
  }
}

TEST_F(Maintenance, AutomaticUpdateWithoutEngineLeavesTheRecordAlone) {
  // The failure is returned and remembered, yet the record keeps its default values, so no task
  // shows up in it when there was no engine to run.
  EXPECT_EQ(vellomi::engine::engine_update_name(upkeep_->engine_self_update()), "failed");
  EXPECT_EQ(upkeep_->records().maint().what, "");
  EXPECT_EQ(upkeep_->records().maint().percent, 0);
  EXPECT_EQ(vellomi::engine::engine_update_name(upkeep_->engine_tried().r), "failed");
}

// The result a remembered run's text names.
EngineUpdate update_named(std::string const& name) {
  // Goes through the names backwards instead of keeping a second table of texts. The empty text in
  // the cases below stands for none, which therefore has to be named by an empty string.
  for (auto r : {EngineUpdate::none, EngineUpdate::updated, EngineUpdate::same, EngineUpdate::failed})
    if (engine_update_name(r) == name) return r;
  // A mistyped name fails the test instead of quietly turning into none.
  ADD_FAILURE() << "no result is named " << name;
  return EngineUpdate::none;
}

TEST_F(Maintenance, AutomaticUpdateRemembersItsResult) {
  engine("ifarg -U out yt-dlp is up to date\n", true);
  struct Case {
    std::string r;
    // How many seconds ago the remembered run took place.
    double age;
    bool runs;
  };
  // A success is reused at 540 seconds and "same" is run again at 660, while a failure is reused
  // at 30 seconds and tried again at 61. The last case has nothing remembered and so must run.
  std::vector<Case> cases = {
      {"same", 9 * 60, false}, {"updated", 9 * 60, false}, {"same", 11 * 60, true},
      {"failed", 30, false},   {"failed", 61, true},       {"", 0, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.r + " " + std::to_string(c.age));
    upkeep_->set_engine_tried({c.r.empty() ? 0 : now_seconds() - c.age, update_named(c.r)});
    // The log grows over all the cases, so each one compares the count before and after its own
    // call.
    int before = runs_with("-U");
    std::string got(engine_update_name(upkeep_->engine_self_update()));
    EXPECT_EQ(runs_with("-U") - before, c.runs ? 1 : 0);
    // A real run gives "same" from this script, whatever was remembered; without a run the
    // remembered result comes back unchanged.
    EXPECT_EQ(got, c.runs ? "same" : c.r);
    testing::wait_for([this] { return !upkeep_->records().update_info().checking; }, 60);
  }
}

TEST_F(Maintenance, ConcurrentAutomaticUpdatesRunOnce) {
  fs::path go = box_.root() / "go";
  engine("ifarg -U waitfile " + go.string() + "\nifarg -U out Updated yt-dlp\n", true);
  std::string first, second;
  std::thread a([&] { first = engine_update_name(upkeep_->engine_self_update()); });
  ASSERT_TRUE(testing::wait_for([&] { return runs_with("-U") == 1; }));
  EXPECT_TRUE(upkeep_->records().maint().busy);
  EXPECT_EQ(upkeep_->records().maint().message, "자동 복구 — 엔진을 최신으로 바꾸는 중");
  EXPECT_EQ(upkeep_->records().maint().percent, 50);
  // Started while the first run is held. Whether this thread joins the wait or arrives after the
  // end and finds the fresh result, it must report "updated" without a second run.
  std::thread b([&] { second = engine_update_name(upkeep_->engine_self_update()); });
  testing::write_file(go, "");
  a.join();
  b.join();
  EXPECT_EQ(first, "updated");
  EXPECT_EQ(second, "updated");
  EXPECT_EQ(runs_with("-U"), 1);
}

TEST_F(Maintenance, AutomaticUpdateWaitsForARunningInstallation) {
  // The installation has to be under way before the automatic update is asked for, which is why
  // the test waits for the request to reach the server.
  fs::path go = hold_download();
  engine("ifarg -U out yt-dlp is up to date\n", true);
  upkeep_->install_ffmpeg();
  ASSERT_TRUE(testing::wait_for([&] { return server_.hits("/held.zip") == 1; }));
  std::atomic<bool> done{false};
  std::thread t([&] {
    EXPECT_EQ(vellomi::engine::engine_update_name(upkeep_->engine_self_update()), "same");
    done = true;
  });
  // While the installation holds, the engine is not run (checked for a while).
  EXPECT_FALSE(testing::wait_for([&] { return runs_with("-U") > 0; }, 2.5));
  testing::write_file(go, "");
  t.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(runs_with("-U"), 1);
  // The engine ran after the installation, so its record has replaced the failed download's.
  EXPECT_EQ(upkeep_->records().maint().what, "engine");
  EXPECT_EQ(upkeep_->records().maint().message, "엔진은 이미 최신입니다");
}

// A job that waits for the automatic update while a task holds is stopped:
// its wait ends on the stop, and the task and the update go on without it.
TEST_F(Maintenance, AStoppedJobLeavesTheAutomaticUpdateWhileATaskHolds) {
  fs::path go = hold_download();
  engine("ifarg -U out yt-dlp is up to date\n", true);
  upkeep_->install_ffmpeg();
  ASSERT_TRUE(testing::wait_for([&] { return server_.hits("/held.zip") == 1; }));
  std::stop_source job;
  // Run through a future so that the wait for its end can have a limit; a wait that ignored the
  // stop would show up as a timeout.
  auto waiter = std::async(std::launch::async, [&] { return upkeep_->engine_update_cancelable(job.get_token()); });
  job.request_stop();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // None says that the caller left without a result, which differs from a failed update.
  EXPECT_EQ(waiter.get(), EngineUpdate::none);
  EXPECT_TRUE(upkeep_->records().maint().busy) << "the installation holds still";
  EXPECT_EQ(runs_with("-U"), 0);
  // The update itself waited for the installation and runs once it ends.
  testing::write_file(go, "");
  // Waits for the update that was left behind as well as for the installation; otherwise the count
  // below could be read too early.
  upkeep_->wait_idle();
  EXPECT_EQ(runs_with("-U"), 1);
}

// Stopping the upkeep while the automatic update waits for a task that never
// ends (its source never answers) ends both.
TEST_F(Maintenance, AStopEndsTheAutomaticUpdatesWaitForARunningTask) {
  testing::HeldReply held;
  server_.on("/held.zip", held.handler());
  sources({{server_.url("/held.zip"), sha256_hex("held")}});
  engine("ifarg -U out yt-dlp is up to date\n", true);
  upkeep_->install_ffmpeg();
  // Both calls below need the download to be in progress, so that the update has a task to wait
  // for and the stop has a transfer to end.
  ASSERT_TRUE(held.wait_for_request());
  auto update = std::async(std::launch::async, [this] { return upkeep_->engine_self_update(); });
  // This and the update run side by side in no fixed order; both have to return in time whichever
  // comes first.
  auto gone = std::async(std::launch::async, [this] {
    upkeep_->request_stop();
    upkeep_->wait_idle();
  });
  ASSERT_EQ(update.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(upkeep_->records().maint().busy);
  // TearDown goes through upkeep_, so the stopped one is replaced by a working one.
  upkeep_ = new_upkeep();
}

// ---- ffmpeg installation ----

TEST(DownloadProgress, PercentAndMessage) {
  constexpr std::uint64_t MIB = 1048576;
  struct Case {
    std::uint64_t got, total;
    DownloadProgress want;
  };
  // The expected percentages fit 85 * got / total cut to a whole number, with 2 as the least: 50
  // of 100 MiB gives 42.5 and so 42, and 1 of 100 gives 0.85 and so 2. Sizes are cut as well, so
  // one byte under a MiB shows as 0MB. With a total of 0 the percentage stays at 40 and the
  // message leaves the total out.
  std::vector<Case> cases = {
      {50 * MIB, 100 * MIB, {42, "내려받는 중 · 50MB / 100MB"}},
      {0, 100 * MIB, {2, "내려받는 중 · 0MB / 100MB"}},
      {MIB, 100 * MIB, {2, "내려받는 중 · 1MB / 100MB"}},
      {100 * MIB, 100 * MIB, {85, "내려받는 중 · 100MB / 100MB"}},
      {MIB - 1, 2 * MIB, {42, "내려받는 중 · 0MB / 2MB"}},
      {12 * MIB + 5, 0, {40, "내려받는 중 · 12MB"}},
      {0, 0, {40, "내려받는 중 · 0MB"}},
  };
  for (auto const& c : cases) EXPECT_EQ(download_progress(c.got, c.total), c.want) << c.got << "/" << c.total;
}

TEST_F(Maintenance, InstallsToolsFromTheArchiveIntoUserBin) {
  // A tool is known by the last part of its entry's name in any letter case, so both
  // "../../outside/ffmpeg" and "bin/FFMPEG" count as ffmpeg. The README brings the download to 3
  // MiB, and the folder named ffmpeg at the end must not replace the file.
  std::string zip = make_zip(www() / "ff.zip", {
                                                   {"ffmpeg-7.1-full/", ""},
                                                   {"ffmpeg-7.1-full/bin/", ""},
                                                   {"ffmpeg-7.1-full/README.txt", random_bytes(3 * 1048576)},
                                                   {"../../outside/ffmpeg", "#!/bin/sh\necho early\n"},
                                                   {"ffmpeg-7.1-full/bin/FFMPEG", FFMPEG_SH},
                                                   {"ffmpeg-7.1-full/bin/ffprobe", FFPROBE_SH},
                                                   {"ffmpeg-7.1-full/doc/ffmpeg/", ""},
                                               });
  // Slows the transfer so that the polling below can catch download lines between the start and
  // the end.
  server_.throttle("/ff.zip", 1 << 20);
  sources({{server_.url("/ff.zip"), sha256_hex(zip)}});
  // An older tool in the way, which the installation has to replace.
  testing::write_file(user_bin() / "ffmpeg", "old");

  // Progress while downloading: 2 up to 85, with sizes in whole MiB.
  std::vector<MaintRecord> seen;
  upkeep_->install_ffmpeg();
  // Keeps a record only when its message or percentage has changed. The loop ends at the first
  // record that is not busy, so it relies on install_ffmpeg having set busy before it returns.
  testing::wait_for([&] {
    MaintRecord m = upkeep_->records().maint();
    if (seen.empty() || seen.back().message != m.message || seen.back().percent != m.percent) seen.push_back(m);
    return !m.busy;
  }, 60);
  upkeep_->wait_idle();
  bool saw_download_line = false;
  int last = 0;
  for (auto const& m : seen) {
    // The final record is left out here, as its message is the result and not a step.
    if (!m.busy) continue;
    EXPECT_EQ(m.what, "ffmpeg");
    EXPECT_GE(m.percent, last) << m.message;
    last = m.percent;
    if (m.message.starts_with("내려받는 중 · ")) {
      saw_download_line = true;
      // The archive is 3 MiB plus its headers, which cuts down to 3MB.
      EXPECT_TRUE(m.message.ends_with("MB / 3MB")) << m.message;
      EXPECT_GE(m.percent, 2);
      EXPECT_LE(m.percent, 85);
    }
  }
  EXPECT_TRUE(saw_download_line);

  MaintRecord m = upkeep_->records().maint();
  EXPECT_FALSE(m.busy);
  EXPECT_EQ(m.what, "ffmpeg");
  EXPECT_EQ(m.percent, 100);
  EXPECT_EQ(m.message, "ffmpeg 설치 완료");
  EXPECT_EQ(m.error, "");
  // Straight into USER_BIN under the fixed names, executable, later entry wins.
  EXPECT_EQ(testing::read_file(user_bin() / "ffmpeg"), FFMPEG_SH);
  EXPECT_EQ(testing::read_file(user_bin() / "ffprobe"), FFPROBE_SH);
  // Where "../../outside/ffmpeg" would land if its path were followed from USER_BIN.
  EXPECT_FALSE(fs::exists(user_bin().parent_path().parent_path() / "outside"));
  EXPECT_FALSE(fs::exists(user_bin() / "README.txt"));
  EXPECT_FALSE(fs::exists(user_bin() / "bin"));
  auto ran = tools::run_quiet({(user_bin() / "ffmpeg").string()}, user_bin(), 30);
  EXPECT_EQ(ran.code, 0);
  // The script's echo ends in a newline, so run_quiet gives the output without it.
  EXPECT_EQ(ran.output, "fake-ffmpeg");
  EXPECT_EQ(server_.requests().back().header("user-agent"), "vellomi/4.5.2");
  expect_no_leftovers();
}

struct InstallCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> sources;  // path on the server (or a url), digest
  std::string message;
  std::string error;          // exact, or a prefix when it ends with "*"
  // Whether USER_BIN holds an ffmpeg after the task.
  bool installed;
};

TEST_F(Maintenance, InstallationOutcomes) {
  std::string good = make_zip(www() / "good.zip", {{"x/ffmpeg", FFMPEG_SH}, {"x/ffprobe", FFPROBE_SH}});
  std::string probe_only = make_zip(www() / "probe.zip", {{"bin/ffprobe", FFPROBE_SH}, {"bin/ffmpeg.exe", "MZ"}});
  testing::write_file(www() / "broken.zip", "this is no archive");
  server_.force_status("/gone.zip", 404);
  std::string const good_sha = sha256_hex(good);
  std::string const wrong_sha = sha256_hex("something else");
  std::string upper_sha = good_sha;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (auto& ch : upper_sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string const mismatch =
      "내려받은 압축 파일이 예상한 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
  std::string const closed = "http://127.0.0.1:9/ffmpeg.zip";
  std::string const no_digest =
      "내려받은 압축 파일을 확인할 SHA-256 값이 설정돼 있지 않아 아무것도 설치하지 않았습니다.";
  // The true digest of the damaged file, so that it passes the digest check and the failure comes
  // from opening it as an archive.
  std::string const broken_sha = sha256_hex("this is no archive");

  // Sources are tried in order until one installs. When none does, the last one's failure is
  // reported: a mismatch and then a 404 gives the HTTP error, and the other way round gives the
  // mismatch.
  std::vector<InstallCase> cases = {
      {"first answers 404, second matches", {{"/gone.zip", wrong_sha}, {"/good.zip", good_sha}}, "ffmpeg 설치 완료", "", true},
      {"digest given in upper case", {{"/good.zip", upper_sha}}, "ffmpeg 설치 완료", "", true},
      {"no digest configured", {{"/good.zip", ""}}, "", no_digest, false},
      {"no digest, then a good source", {{"/good.zip", ""}, {"/good.zip", good_sha}}, "ffmpeg 설치 완료", "", true},
      {"digest mismatch", {{"/good.zip", wrong_sha}}, "", mismatch, false},
      {"mismatch, then a good source", {{"/good.zip", wrong_sha}, {"/good.zip", good_sha}}, "ffmpeg 설치 완료", "", true},
      {"mismatch, then 404", {{"/good.zip", wrong_sha}, {"/gone.zip", wrong_sha}}, "", DOWNLOAD_FAILED + "HTTPError: HTTP Error 404",
       false},
      {"404, then mismatch", {{"/gone.zip", wrong_sha}, {"/good.zip", wrong_sha}}, "", mismatch, false},
      {"connection refused", {{closed, wrong_sha}}, "", DOWNLOAD_FAILED + "URLError: *", false},
      {"not an address of http or https", {{"file:///etc/passwd", wrong_sha}}, "", DOWNLOAD_FAILED + "URLError: *", false},
      {"damaged archive", {{"/broken.zip", broken_sha}}, "", DOWNLOAD_FAILED + "BadZipFile: *", false},
      {"archive without ffmpeg", {{"/probe.zip", sha256_hex(probe_only)}}, "", NO_FFMPEG, false},
      {"no sources", {}, "", NO_SOURCE_HERE, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Without this an ffmpeg from the case before would count as installed.
    fs::remove_all(user_bin(), ec);
    std::vector<std::pair<std::string, std::string>> list;
    for (auto const& [where, sha] : c.sources)
      list.emplace_back(where.starts_with("/") ? server_.url(where) : where, sha);
    sources(list);
    MaintRecord m = run_install();
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(m.what, "ffmpeg");
    EXPECT_EQ(m.percent, 100);
    EXPECT_EQ(m.message, c.message);
    // The star is no part of the text: it is cut off and the rest compared as a prefix, for errors
    // whose detail comes from the system or the archive library.
    if (c.error.ends_with("*"))
      EXPECT_TRUE(m.error.starts_with(c.error.substr(0, c.error.size() - 1))) << m.error;
    else
      EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(fs::exists(user_bin() / "ffmpeg"), c.installed);
    if (c.installed) {
      EXPECT_EQ(testing::read_file(user_bin() / "ffmpeg"), FFMPEG_SH);
    }
    // The archive does contain an ffprobe, so its absence shows that nothing was unpacked before
    // the digest was compared.
    if (c.error == mismatch) {
      EXPECT_FALSE(fs::exists(user_bin() / "ffprobe"));
    }
    if (c.error == NO_FFMPEG) {
      // The ffprobe found before the failure stays; a Windows build's ffmpeg.exe is no tool here.
      EXPECT_EQ(testing::read_file(user_bin() / "ffprobe"), FFPROBE_SH);
      EXPECT_FALSE(fs::exists(user_bin() / "ffmpeg.exe"));
    }
    expect_no_leftovers();
    testing::wait_for([this] { return !upkeep_->records().update_info().checking; }, 60);
  }
}

TEST_F(Maintenance, TwoInstallRequestsDownloadOnce) {
  std::string zip = make_zip(www() / "ff.zip", {{"ffmpeg", FFMPEG_SH}, {"ffprobe", FFPROBE_SH}});
  // Slowed down so that the first download can still be running when the second request comes.
  server_.throttle("/ff.zip", 2000);
  sources({{server_.url("/ff.zip"), sha256_hex(zip)}});
  EXPECT_EQ(route_install_ffmpeg(*upkeep_, Json::object()).body, Json({{"ok", true}}));
  EXPECT_EQ(route_install_ffmpeg(*upkeep_, Json::object()).body, Json({{"ok", true}}));
  upkeep_->wait_idle();
  EXPECT_EQ(server_.hits("/ff.zip"), 1);
  EXPECT_EQ(upkeep_->records().maint().message, "ffmpeg 설치 완료");
  expect_no_leftovers();
}

TEST_F(Maintenance, UpkeepDestroyedDuringADownloadReturns) {
  // The archive source never answers; the destructor's stop reaches the transfer.
  testing::HeldReply held;
  server_.on("/held.zip", held.handler());
  sources({{server_.url("/held.zip"), sha256_hex("held")}});
  upkeep_->install_ffmpeg();
  ASSERT_TRUE(held.wait_for_request());
  // What the destructor does, so the records it owned can be read after.
  auto gone = std::async(std::launch::async, [this] {
    upkeep_->request_stop();
    upkeep_->wait_idle();
  });
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  MaintRecord m = upkeep_->records().maint();
  EXPECT_FALSE(m.busy);
  // Searched for anywhere in the error, because other text may stand before it.
  EXPECT_NE(m.error.find("요청이 중단됐습니다"), std::string::npos) << m.error;
  EXPECT_FALSE(upkeep_->records().update_info().checking);  // no check starts once stopping
  expect_no_leftovers();
  upkeep_ = new_upkeep();
}

TEST_F(Maintenance, UpkeepDestroyedDuringAnEngineUpdateReturns) {
  // The engine's own "-U" never ends; the destructor's stop ends its group.
  fs::path started = box_.root() / "started";
  // The marker file is written before the hang, so its presence tells the test that "-U" is
  // running and will not end by itself.
  engine("ifarg -U appendfile " + started.string() + " x\nifarg -U hang\n", true);
  upkeep_->update_engine();
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(started); }, 60)) << "the update did not start";
  // What the destructor does, so the records it owned can be read after.
  auto gone = std::async(std::launch::async, [this] {
    upkeep_->request_stop();
    upkeep_->wait_idle();
  });
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  MaintRecord m = upkeep_->records().maint();
  EXPECT_FALSE(m.busy);
  // rfind from position 0 can match only at the start, so this tests a prefix; what follows is the
  // output of a killed engine and is left open.
  EXPECT_EQ(m.error.rfind("업데이트 실패\n", 0), 0u) << m.error;
  upkeep_ = new_upkeep();
}

}  // namespace
}  // namespace vellomi::engine
