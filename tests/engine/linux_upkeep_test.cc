// Engine upkeep as it works on Linux: an engine that is a package's script
// is replaced in USER_BIN by the project's standalone build, fetched from a
// local stand-in for GitHub's releases and checked against the release's
// SHA2-256SUMS; ffmpeg comes from tar archives read with libarchive.
//
// The system engine is the installed yt-dlp (Debian's script). The
// standalone build served by the fake release is vellomi-fake-tool: it stands
// for the official binary, whose "-U" cannot run offline. Its script comes
// from FAKE_TOOL_SCRIPT, so USER_BIN holds nothing but what the update puts.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "engine/maintenance.h"
#include "engine/standalone.h"
#include "engine/upkeep.h"
#include "settings/folders.h"
#include "support/digest.h"
#include "support/local_server.h"
#include "support/sandbox.h"
#include "upkeep_fixture.h"
#include "support/tool_files.h"
#include "tools/child.h"
#include "tools/find_tool.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {
namespace {

namespace fs = std::filesystem;
using testing::LocalServer;
using testing::sha256_hex;
using testing::Request;
using testing::Response;
using testing::Sandbox;
using testing::fake_tool;
using testing::listing;
using tools::MaintRecord;

std::string const LATEST = "/repos/yt-dlp/yt-dlp/releases/latest";
// Ends with a line break because the cause follows on the next line, as in "HTTPError: HTTP Error
// 404".
std::string const DOWNLOAD_FAILED = "내려받기 실패 — 인터넷 연결을 확인하세요.\n";
std::string const WRONG_DIGEST = "내려받은 엔진이 릴리스에 공개된 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
std::string const NO_SUM = "SHA2-256SUMS 에 yt-dlp_linux 의 SHA-256 값이 없어 아무것도 설치하지 않았습니다.";
std::string const NO_SUMS =
    "최신 릴리스에 SHA2-256SUMS 파일이 없어 엔진을 확인할 수 없으므로 아무것도 설치하지 않았습니다.";
std::string const NO_ASSET = "최신 릴리스에 이 컴퓨터용 엔진 파일(yt-dlp_linux)이 없어 아무것도 설치하지 않았습니다.";
std::string const NO_DIGEST =
    "내려받은 압축 파일을 확인할 SHA-256 값이 설정돼 있지 않아 아무것도 설치하지 않았습니다.";
std::string const MISMATCH = "내려받은 압축 파일이 예상한 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
std::string const NO_FFMPEG = "압축 파일 안에서 ffmpeg 를 찾지 못했습니다.";

// One tar member: a regular file, a folder ("/" at the end) or a link.
struct Member {
  // link_to is looked at first, then the "/" at the end of the name; content is written only for a
  // regular file.
  std::string name;
  std::string content;
  std::string link_to;  // a symbolic link when set
};

// A .tar.xz archive with these members in this order.
std::string make_tar_xz(fs::path const& path, std::vector<Member> const& members) {
  // Returns the finished file's bytes so that a test can put their digest into the settings. Order
  // is kept because some tests place misleading members before the real ones.
  archive* a = archive_write_new();
  archive_write_add_filter_xz(a);
  archive_write_set_format_pax_restricted(a);
  EXPECT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (auto const& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    if (!m.link_to.empty()) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, m.link_to.c_str());
      archive_entry_set_perm(e, 0777);
    } else if (m.name.ends_with("/")) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      // The installed ffmpeg is run in a test below, so the permission to execute has to come from
      // the installation.
      archive_entry_set_perm(e, 0644);  // not executable inside the archive
      // A tar header carries the member's size and is written before the data, so the size has to
      // be known here.
      archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
    }
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    if (m.link_to.empty() && !m.name.ends_with("/"))
      archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  // Closing flushes the xz filter and the end of the archive; the file is complete only after this
  // and can then be read back.
  archive_write_close(a);
  archive_write_free(a);
  return testing::read_file(path);
}

std::string const FFMPEG_SH = "#!/bin/sh\necho fake-ffmpeg\n";
std::string const FFPROBE_SH = "#!/bin/sh\necho fake-ffprobe\n";

// Runs the upkeep code against a local server that plays both the release API and the download
// host. A test first describes the release with release() and sums(), or the archives with
// services(), then runs one task and reads its outcome from the records. Files under www() are
// served by their relative path, so www()/dl/yt-dlp_linux answers at /dl/yt-dlp_linux.
class LinuxUpkeep : public UpkeepFixture {
 public:
  void SetUp() override {
    // The installed yt-dlp is the system's engine; nothing else is found.
    box_.set_env("PATH", "/usr/bin:/bin");
    box_.set_env("FAKE_TOOL_SCRIPT", standalone_script().string());
    // The fake tool logs its arguments, reports version 2099.01.01 and answers "-U" as an engine
    // that has nothing to update. The log is what runs_with() counts.
    testing::write_file(standalone_script(),
                        "args " + args_log().string() + "\nifarg --version out 2099.01.01\n"
                        "ifarg -U out yt-dlp is up to date (2099.01.01)\n");
    fs::create_directories(www() / "dl");
    server_.serve_dir(www());
    // The same bytes are served as the release's binary, hashed in good_sums() and expected in the
    // user's folder after an update.
    binary_ = testing::read_file(fake_tool());
    testing::write_file(www() / "dl" / "yt-dlp_linux", binary_);
    services(server_.url(""));
    reset_records();
  }
  // A task's end starts an update check that wait_idle() alone does not cover. Waiting for it as
  // well keeps it from writing into the records after they are reset.
  void TearDown() override {
    upkeep_->wait_idle();
    testing::wait_for([this] { return !upkeep_->records().update_info().checking; }, 60);
    reset_records();
  }
  // Clears the task record, the update record and the cached tool status together, so that no
  // message, version or path from before is taken for a new result.
  void reset_records() {
    upkeep_->records().update_maint([](MaintRecord& m) { m = MaintRecord{}; });
    upkeep_->records().update_update_info([](tools::UpdateInfo& r) { r = tools::UpdateInfo{}; });
    box_.tool_cache().clear();
  }

  fs::path www() const { return box_.root() / "www"; }
  fs::path standalone_script() const { return box_.root() / "standalone.script"; }
  fs::path args_log() const { return box_.root() / "args.log"; }
  // Counts the log lines equal to arg as a whole, so "-U" does not match a longer argument. No log
  // file means the tool never ran, which counts as 0.
  int runs_with(std::string const& arg) const {
    if (!fs::exists(args_log())) return 0;
    int n = 0;
    for (auto const& line : split(testing::read_file(args_log()), "\n")) n += line == arg;
    return n;
  }
  std::string system_version() {
    std::string v = box_.tool_cache().status(true)["ytdlp_version"];
    return v;
  }

  // Writes a new settings file for every call, services-1.json, then services-2.json and so on,
  // and points the environment at it. The bases a test does not need lead to the loopback address
  // that the test without network uses as an unreachable host. The "ffmpeg_zips" list also takes
  // the tar archives.
  void services(std::string const& github, Json zips = Json::array()) {
    fs::path file = box_.root() / ("services-" + std::to_string(++services_files_) + ".json");
    testing::write_file(file, Json{{"github_api_base", github},
                                   {"data_api_base", "http://127.0.0.1:9"},
                                   {"update_base", "http://127.0.0.1:9"},
                                   {"ffmpeg_zips", zips}}
                                  .dump());
    renew_services([&] { box_.set_env("VELLOMI_SERVICES", file.string()); });
  }

  // The latest release of the stable channel, with the named assets served
  // from www()/dl.
  void release(std::string const& tag, std::vector<std::string> const& assets) {
    // Only lists the assets; it creates no files. A name listed here without a file in www()/dl is
    // offered by the release and then fails to download.
    Json list = Json::array();
    for (auto const& name : assets) list.push_back({{"name", name}, {"browser_download_url", server_.url("/dl/" + name)}});
    Json body{{"tag_name", tag}, {"assets", list}};
    server_.on(LATEST, [body](Request const&) { return Response::json(body.dump()); });
  }
  // Writes the file that the server hands out, but the engine learns of it only when release()
  // lists "SHA2-256SUMS" too.
  void sums(std::string const& text) { testing::write_file(www() / "dl" / "SHA2-256SUMS", text); }
  // The right line stands between two others with different digests, so taking the first or last
  // line instead of the one with the matching name would fail the check.
  std::string good_sums() const {
    return sha256_hex("other") + "  yt-dlp.exe\n" + sha256_hex(binary_) + "  yt-dlp_linux\n" + sha256_hex("x") +
           "  yt-dlp_macos\n";
  }

  // update_engine() leaves its work to be waited for; the record holds the final message or error
  // only after wait_idle().
  MaintRecord run_engine_task() {
    upkeep_->update_engine();
    upkeep_->wait_idle();
    return upkeep_->records().maint();
  }
  // Requests other than the update check's, which every task's end asks for.
  int archive_requests() const {
    // Counts by exclusion, so a request for any other path shows up, whichever source it came
    // from.
    auto all = server_.requests();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [](Request const& r) { return !r.path.starts_with("/repos/"); }));
  }
  MaintRecord run_install() {
    upkeep_->install_ffmpeg();
    upkeep_->wait_idle();
    return upkeep_->records().maint();
  }

  LocalServer server_;
  std::string binary_;
  int services_files_ = 0;
};

TEST(EngineBuild, ToldByTheFileItself) {
  Sandbox box;
  fs::path script = box.root() / "script";
  testing::write_file(script, "#!/usr/bin/python3\nimport sys\nfrom yt_dlp import main\nsys.exit(main())\n");
  fs::path zipapp = box.root() / "zipapp";
  // The length 27 is 23 bytes for the first line with its line break and 4 for the zip signature.
  // Both this file and the script above begin with a Python interpreter line, so that line alone
  // cannot tell the two builds apart.
  testing::write_file(zipapp, std::string("#!/usr/bin/env python3\nPK\x03\x04", 27) + "rest of the archive");
  EXPECT_EQ(tools::engine_build(script), tools::EngineBuild::system);
  EXPECT_EQ(tools::engine_build(zipapp), tools::EngineBuild::standalone);
  EXPECT_EQ(tools::engine_build(fake_tool()), tools::EngineBuild::standalone);
  // Needs a yt-dlp installed at this path as a script, as do the fixture's tests that expect the
  // system engine.
  EXPECT_EQ(tools::engine_build("/usr/bin/yt-dlp"), tools::EngineBuild::system);
  EXPECT_EQ(tools::engine_build_name(tools::EngineBuild::system), "system");
  EXPECT_EQ(tools::engine_build_name(tools::EngineBuild::standalone), "standalone");
}

// Names must match whole: "yt-dlp" does not pick the "yt-dlp_linux" line, and
// "yt-dlp_linux_aarch64" finds nothing. The second line shows that a "*" mark, a Windows line end
// and capital digits are accepted, with the digest returned in lower case.
TEST(ListedSum, OneLinePerFile) {
  // b has 63 letters and one more, the 64 digits of a SHA-256. "short" in the third line has too
  // few, so its file counts as not listed.
  std::string const a(64, 'a'), b = std::string(63, 'B') + "c";
  std::string text = a + "  yt-dlp\n" + b + " *yt-dlp_linux\r\n" + "short  yt-dlp_macos\n";
  EXPECT_EQ(listed_sum(text, "yt-dlp"), a);
  EXPECT_EQ(listed_sum(text, "yt-dlp_linux"), std::string(63, 'b') + "c");
  EXPECT_EQ(listed_sum(text, "yt-dlp_macos"), "");
  EXPECT_EQ(listed_sum(text, "yt-dlp_linux_aarch64"), "");
  EXPECT_EQ(listed_sum("", "yt-dlp"), "");
}

TEST_F(LinuxUpkeep, SystemScriptIsReplacedByTheCheckedStandaloneBuild) {
  // Without the system's script in use, the rest would test a different way of updating.
  ASSERT_EQ(tools::ytdlp_path(box_.settings().folders()), fs::path("/usr/bin/yt-dlp"));
  tools::tool_status_full(box_.tool_cache(), upkeep_->records(), true);
  EXPECT_EQ(upkeep_->records().update_info().ytdlp_build, "system");
  release("2099.01.01", {"yt-dlp.exe", "yt-dlp_linux", "SHA2-256SUMS"});
  sums(good_sums());

  MaintRecord m = run_engine_task();
  EXPECT_FALSE(m.busy);
  EXPECT_EQ(m.what, "engine");
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.message, "엔진을 최신 2099.01.01 으로 업데이트했습니다");
  fs::path installed = user_bin() / "yt-dlp";
  EXPECT_EQ(testing::read_file(installed), binary_);
  EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Holds only because the fake tool's script and log are kept outside this folder.
  EXPECT_EQ(listing(user_bin())->size(), 1u) << "no temporary file is left";
  EXPECT_EQ(server_.hits("/dl/yt-dlp_linux"), 1);
  EXPECT_EQ(server_.hits("/dl/yt-dlp.exe"), 0);
  // A system script is replaced, not told to update itself, so "-U" must not have been run yet.
  EXPECT_EQ(runs_with("-U"), 0);

  // From now on the standalone build in the user's folder is used, and it
  // updates itself.
  auto full = tools::tool_status_full(box_.tool_cache(), upkeep_->records(), true);
  EXPECT_EQ(full["ytdlp_path"], installed.string());
  EXPECT_EQ(full["update"]["ytdlp_build"], "standalone");
  // The second task takes the other way: the engine runs its own "-U", the count rises to 1, and
  // the download count stays at 1.
  m = run_engine_task();
  EXPECT_EQ(m.message, "이미 최신입니다 (버전 2099.01.01)");
  EXPECT_EQ(runs_with("-U"), 1);
  EXPECT_EQ(server_.hits("/dl/yt-dlp_linux"), 1);
}

TEST_F(LinuxUpkeep, DownloadOfTheStandaloneBuildShowsItsProgress) {
  release("2099.01.01", {"yt-dlp_linux", "SHA2-256SUMS"});
  sums(good_sums());
  // Slows the download down so that the polling below gets to see states in the middle of it.
  server_.throttle("/dl/yt-dlp_linux", 200000);
  std::vector<MaintRecord> seen;
  upkeep_->update_engine();
  testing::wait_for([&] {
    MaintRecord m = upkeep_->records().maint();
    // Keeps a record only when its message or percentage changed, so the list shows the steps and
    // not the number of polls.
    if (seen.empty() || seen.back().message != m.message || seen.back().percent != m.percent) seen.push_back(m);
    return !m.busy;
  }, 60);
  upkeep_->wait_idle();
  int last = 0;
  bool saw_download = false;
  for (auto const& m : seen) {
    // The final record is no longer busy and is left out of the progress checks; its message is
    // checked after the loop.
    if (!m.busy) continue;
    EXPECT_EQ(m.what, "engine");
    // The percentage may stand still but must not fall when one step hands over to the next.
    EXPECT_GE(m.percent, last) << m.message;
    last = m.percent;
    if (m.message.starts_with("엔진을 내려받는 중 · ")) {
      saw_download = true;
      // "{done}MB / {total}MB": the asset's size depends on how it was built.
      EXPECT_TRUE(m.message.ends_with("MB") && m.message.find("MB / ") != std::string::npos) << m.message;
      // The download fills the span from 30 to 80 percent of the whole task; the rest belongs to
      // the steps around it.
      EXPECT_GE(m.percent, 30);
      EXPECT_LE(m.percent, 80);
    }
  }
  EXPECT_TRUE(saw_download);
  EXPECT_EQ(upkeep_->records().maint().message, "엔진을 최신 2099.01.01 으로 업데이트했습니다");
}

TEST_F(LinuxUpkeep, SystemScriptAsNewAsTheLatestReleaseStays) {
  // The release is given the installed engine's own version, whatever that is on this machine, so
  // the test does not depend on a certain package version.
  std::string version = system_version();
  ASSERT_FALSE(version.empty());
  release(version, {"yt-dlp_linux", "SHA2-256SUMS"});
  sums(good_sums());
  MaintRecord m = run_engine_task();
  EXPECT_EQ(m.message, "이미 최신입니다 (버전 " + version + ")");
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(server_.hits("/dl/yt-dlp_linux"), 0);
  // The versions are compared first, so not even the checksum list is fetched when there is
  // nothing to install.
  EXPECT_EQ(server_.hits("/dl/SHA2-256SUMS"), 0);
  EXPECT_FALSE(fs::exists(user_bin()));
}

struct RefusedCase {
  std::string name;
  std::vector<std::string> assets;
  std::string sums;
  std::string error;  // exact, or a prefix when it ends with "*"
  int binary_hits;
};

// Each way to fail is tried with and without an existing user folder. The folder must neither
// appear because of a failed update nor lose or gain a file, and the system's engine must stay in
// use.
TEST_F(LinuxUpkeep, AFailedUpdateLeavesTheUserFolderAsItWas) {
  std::string const good = good_sums();
  // In "no sums published" the checksum file is on the server but not among the assets, so the
  // release's list decides. The binary is requested only in the two rows that get past the
  // checksum list: "wrong sum" and "binary answers 404".
  std::vector<RefusedCase> cases = {
      {"wrong sum", {"yt-dlp_linux", "SHA2-256SUMS"}, sha256_hex("not it") + "  yt-dlp_linux\n", WRONG_DIGEST, 1},
      {"sum missing from the list", {"yt-dlp_linux", "SHA2-256SUMS"}, sha256_hex(binary_) + "  yt-dlp\n", NO_SUM, 0},
      {"no sums published", {"yt-dlp_linux"}, good, NO_SUMS, 0},
      {"no build for this machine", {"yt-dlp.exe", "SHA2-256SUMS"}, good, NO_ASSET, 0},
      {"sums file answers 404", {"yt-dlp_linux", "SHA2-256SUMS"}, "", DOWNLOAD_FAILED + "HTTPError: HTTP Error 404", 0},
      {"binary answers 404", {"yt-dlp_linux", "SHA2-256SUMS"}, good, DOWNLOAD_FAILED + "HTTPError: HTTP Error 404", 1},
  };
  for (bool folder_existed : {false, true}) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.name + (folder_existed ? " (folder existed)" : ""));
      std::error_code ec;
      fs::remove_all(user_bin(), ec);
      if (folder_existed) testing::write_file(user_bin() / "ffmpeg", FFMPEG_SH);
      auto before = listing(user_bin());
      fs::remove(www() / "dl" / "SHA2-256SUMS", ec);
      // An empty text leaves the file deleted, so the server answers 404 although the release
      // still lists it.
      if (!c.sums.empty()) sums(c.sums);
      // The binary's file has to stay for the other rows, so its 404 is forced. Clearing it in the
      // other rows matters when the second pass starts, right after the row that set it.
      if (c.name == "binary answers 404")
        server_.force_status("/dl/yt-dlp_linux", 404);
      else
        server_.clear_status("/dl/yt-dlp_linux");
      int hits_before = server_.hits("/dl/yt-dlp_linux");
      release("2099.01.01", c.assets);

      MaintRecord m = run_engine_task();
      EXPECT_FALSE(m.busy);
      EXPECT_EQ(m.message, "");
      EXPECT_EQ(m.error, c.error);
      EXPECT_EQ(server_.hits("/dl/yt-dlp_linux") - hits_before, c.binary_hits);
      EXPECT_EQ(listing(user_bin()), before);
      EXPECT_EQ(tools::ytdlp_path(box_.settings().folders()), fs::path("/usr/bin/yt-dlp"));
      // The next row changes the release and the served files, which a check still under way would
      // otherwise see halfway.
      testing::wait_for([this] { return !upkeep_->records().update_info().checking; }, 60);
    }
  }
}

TEST_F(LinuxUpkeep, WithoutNetworkNothingIsCopiedOrInstalled) {
  services("http://127.0.0.1:9");
  MaintRecord m = run_engine_task();
  EXPECT_TRUE(m.error.starts_with(DOWNLOAD_FAILED + "URLError: ")) << m.error;
  EXPECT_FALSE(fs::exists(user_bin()));
  // The update started by the user reports the cause of the failure, while the automatic one
  // stores its own general text in the same record.
  EXPECT_EQ(vellomi::engine::engine_update_name(upkeep_->engine_self_update()), "failed");
  EXPECT_EQ(upkeep_->records().maint().error, "자동 엔진 업데이트에 실패했습니다");
  EXPECT_FALSE(fs::exists(user_bin()));
  EXPECT_EQ(tools::ytdlp_path(box_.settings().folders()), fs::path("/usr/bin/yt-dlp"));
}

TEST_F(LinuxUpkeep, AutomaticUpdateInstallsTheStandaloneBuild) {
  release("2099.01.01", {"yt-dlp_linux", "SHA2-256SUMS"});
  sums(good_sums());
  // The result comes back from the call itself, so no wait_idle() is needed before reading the
  // records. engine_tried() below still gives the same result afterwards.
  EXPECT_EQ(vellomi::engine::engine_update_name(upkeep_->engine_self_update()), "updated");
  MaintRecord m = upkeep_->records().maint();
  EXPECT_EQ(m.message, "자동 복구로 엔진을 최신으로 바꿨습니다");
  EXPECT_EQ(testing::read_file(user_bin() / "yt-dlp"), binary_);
  EXPECT_EQ(vellomi::engine::engine_update_name(upkeep_->engine_tried().r), "updated");
}

TEST_F(LinuxUpkeep, AStandaloneBuildWhoseUpdateFailsIsNotLeftInTheUserFolder) {
  // A standalone build outside the user's folder is copied there to update
  // itself; when "-U" fails the copy goes again.
  fs::create_directories(box_.root() / "path");
  // This folder comes first on PATH, so the link is found before /usr/bin/yt-dlp and the engine in
  // use counts as standalone.
  fs::create_symlink(fake_tool(), box_.root() / "path" / "yt-dlp");
  box_.set_env("PATH", (box_.root() / "path").string() + ":/usr/bin:/bin");
  // Replaces the fixture's script: "-U" now prints an error and exits with 1. The error line is
  // expected again in the record, below the general text.
  testing::write_file(standalone_script(), "ifarg -U err ERROR: Unable to reach the server\nifarg -U exit 1\n");
  MaintRecord m = run_engine_task();
  EXPECT_EQ(m.error, "업데이트 실패\nERROR: Unable to reach the server");
  EXPECT_FALSE(fs::exists(user_bin()));
  EXPECT_EQ(vellomi::engine::engine_update_name(upkeep_->engine_self_update()), "failed");
  EXPECT_FALSE(fs::exists(user_bin()));
}

// ---- ffmpeg from tar archives ----

TEST_F(LinuxUpkeep, InstallsFfmpegFromATarXzArchive) {
  // The folder, the link and the .txt file all resemble the tools, and the first two stand before
  // the real members. Only regular files named exactly ffmpeg and ffprobe may be taken, at
  // whatever depth they lie.
  std::string archive = make_tar_xz(www() / "ffmpeg-linux64.tar.xz",
                                    {
                                        {"ffmpeg-7.1-amd64-static/", ""},
                                        {"ffmpeg-7.1-amd64-static/ffmpeg/", ""},  // a folder of that name
                                        {"ffmpeg-7.1-amd64-static/readme.txt", "read me"},
                                        {"ffmpeg-7.1-amd64-static/ffprobe", "", "/etc/passwd"},  // a link
                                        {"ffmpeg-7.1-amd64-static/bin/ffmpeg", FFMPEG_SH},
                                        {"ffmpeg-7.1-amd64-static/bin/ffprobe", FFPROBE_SH},
                                        {"ffmpeg-7.1-amd64-static/model/ffmpeg.txt", "not a tool"},
                                    });
  // An older ffmpeg is already there, so the installation has to replace it and not just fill a
  // gap.
  testing::write_file(user_bin() / "ffmpeg", "old");
  services(server_.url(""), Json::array({{{"url", server_.url("/ffmpeg-linux64.tar.xz")}, {"sha256", sha256_hex(archive)}}}));
  MaintRecord m = run_install();
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.message, "ffmpeg 설치 완료");
  EXPECT_EQ(testing::read_file(user_bin() / "ffmpeg"), FFMPEG_SH);
  EXPECT_EQ(testing::read_file(user_bin() / "ffprobe"), FFPROBE_SH);
  // Following the archive's link, or copying it as a link, would put something other than the
  // tool's own content here.
  EXPECT_FALSE(fs::is_symlink(user_bin() / "ffprobe"));
  auto listed = listing(user_bin());
  EXPECT_EQ(listed->size(), 2u);
  // Running the file proves that it is executable although its member was stored with mode 0644.
  // The output is compared without the line break that echo adds.
  auto ran = tools::run_quiet({(user_bin() / "ffmpeg").string()}, user_bin(), 30);
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.output, "fake-ffmpeg");
  EXPECT_FALSE(fs::exists(upkeep_->tools().folders().data_dir / DOWNLOAD_FILE_NAME));
}

TEST_F(LinuxUpkeep, TarArchiveOutcomes) {
  std::string good = make_tar_xz(www() / "good.tar.xz", {{"x/ffmpeg", FFMPEG_SH}, {"x/ffprobe", FFPROBE_SH}});
  // No member qualifies: a folder, a name with ".exe" and a link called ffmpeg.
  std::string none = make_tar_xz(www() / "none.tar.xz", {{"x/", ""}, {"x/ffmpeg.exe", "MZ"}, {"x/ffmpeg", "", "ffprobe"}});
  // Here the tool lies at the top of the archive, without a folder around it.
  std::string probe = make_tar_xz(www() / "probe.tar.xz", {{"ffprobe", FFPROBE_SH}});
  struct Case {
    std::string name, file, sha, error;
    bool ffprobe;
  };
  // The last row shows that the two tools are handled separately: ffprobe is installed and stays,
  // yet the task reports an error because ffmpeg is missing. With a wrong digest nothing is
  // unpacked, although the archive itself is good.
  std::vector<Case> cases = {
      {"good", "/good.tar.xz", sha256_hex(good), "", true},
      {"wrong digest", "/good.tar.xz", sha256_hex("other"), MISMATCH, false},
      {"no tool members", "/none.tar.xz", sha256_hex(none), NO_FFMPEG, false},
      {"ffprobe only", "/probe.tar.xz", sha256_hex(probe), NO_FFMPEG, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(user_bin(), ec);
    services(server_.url(""), Json::array({{{"url", server_.url(c.file)}, {"sha256", c.sha}}}));
    MaintRecord m = run_install();
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(fs::exists(user_bin() / "ffmpeg"), c.error.empty());
    EXPECT_EQ(fs::exists(user_bin() / "ffprobe"), c.ffprobe);
    // Lets the check that follows the task finish before the next row switches to other services.
    testing::wait_for([this] { return !upkeep_->records().update_info().checking; }, 60);
  }
}

// The archive exists and could be downloaded, but with an empty digest there is nothing to compare
// it with, so the source is refused before any request.
TEST_F(LinuxUpkeep, ASourceWithoutDigestIsNeverRequested) {
  std::string good = make_tar_xz(www() / "good.tar.xz", {{"ffmpeg", FFMPEG_SH}});
  services(server_.url(""), Json::array({{{"url", server_.url("/good.tar.xz")}, {"sha256", ""}}}));
  MaintRecord m = run_install();
  EXPECT_EQ(m.error, NO_DIGEST);
  EXPECT_EQ(server_.hits("/good.tar.xz"), 0);
  EXPECT_EQ(archive_requests(), 0);
  EXPECT_FALSE(fs::exists(user_bin() / "ffmpeg"));
}

// An entry with an "os" is used only on that system, while entries without one, as in the tests
// above, are used here too. If none is left, the task ends with an error of its own and no
// download.
TEST_F(LinuxUpkeep, SourcesOfAnotherSystemAreSkipped) {
  std::string good = make_tar_xz(www() / "good.tar.xz", {{"ffmpeg", FFMPEG_SH}});
  services(server_.url(""), Json::array({{{"url", server_.url("/win.zip")}, {"sha256", sha256_hex("w")}, {"os", "windows"}}}));
  MaintRecord m = run_install();
  EXPECT_EQ(m.error, NO_SOURCE_HERE);
  EXPECT_EQ(m.message, "");
  EXPECT_EQ(archive_requests(), 0);

  // The foreign entry comes first, so it has to be passed over without ending the search. "Linux"
  // with a capital letter still matches this system.
  services(server_.url(""), Json::array({{{"url", server_.url("/win.zip")}, {"sha256", sha256_hex("w")}, {"os", "windows"}},
                                         {{"url", server_.url("/good.tar.xz")}, {"sha256", sha256_hex(good)}, {"os", "Linux"}}}));
  m = run_install();
  EXPECT_EQ(m.message, "ffmpeg 설치 완료");
  EXPECT_EQ(server_.hits("/win.zip"), 0);
}

TEST_F(LinuxUpkeep, DefaultSourcesExplainTheSystemPackages) {
  // Removing the variable brings back the built-in list of sources, which has none for this
  // system. The error then has to tell the user how to get ffmpeg from the system's packages.
  renew_services([this] { box_.set_env("VELLOMI_SERVICES", std::nullopt); });
  MaintRecord m = run_install();
  EXPECT_EQ(m.error, NO_SOURCE_HERE);
  EXPECT_TRUE(contains(m.error, "apt install ffmpeg"));
}

}  // namespace
}  // namespace vellomi::engine
