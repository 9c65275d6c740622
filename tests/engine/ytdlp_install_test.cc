// Installing yt-dlp on a machine that has none: the standalone build comes
// from a release folder that a local HTTPS server with its own test CA
// stands for, and is checked against the folder's SHA2-256SUMS before it is
// made executable.
//
// The build served is vellomi-fake-tool: it stands for the publisher's
// binary, which cannot be fetched offline. Its script comes from
// FAKE_TOOL_SCRIPT, so the user's tool folder holds only what the install puts.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "core/json.h"
#include "engine/standalone.h"
#include "engine/upkeep.h"
#include "settings/folders.h"
#include "support/digest.h"
#include "support/https_server.h"
#include "support/sandbox.h"
#include "upkeep_fixture.h"
#include "support/tool_files.h"
#include "tools/find_tool.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::Request;
using testing::Response;
using testing::Sandbox;
using testing::fake_tool;
using testing::listing;
using testing::sha256_hex;
using tools::MaintRecord;

std::string const DOWNLOAD_FAILED = "내려받기 실패 — 인터넷 연결을 확인하세요.\n";
std::string const WRONG_DIGEST = "내려받은 엔진이 릴리스에 공개된 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
std::string const NO_SUM = "SHA2-256SUMS 에 yt-dlp_linux 의 SHA-256 값이 없어 아무것도 설치하지 않았습니다.";
std::string const NO_SUMS = "릴리스에 SHA2-256SUMS 파일이 없어 엔진을 확인할 수 없으므로 아무것도 설치하지 않았습니다.";

class YtdlpInstall : public UpkeepFixture {
 public:
  void SetUp() override {
    // No engine anywhere: a fresh machine.
    fs::create_directories(box_.root() / "path");
    box_.set_env("PATH", (box_.root() / "path").string());
    box_.set_env("FAKE_TOOL_SCRIPT", (box_.root() / "build.script").string());
    testing::write_file(box_.root() / "build.script", "ifarg --version out 2099.01.01\n");
    binary_ = testing::read_file(fake_tool());
    serve("SHA2-256SUMS", sha256_hex("other") + "  yt-dlp.exe\n" + sha256_hex(binary_) + "  yt-dlp_linux\n");
    serve("yt-dlp_linux", binary_);
    folder(server_.url("/rel/"));
    reset_records();
  }
  void TearDown() override {
    upkeep_->wait_idle();
    testing::wait_for([this] { return !upkeep_->records().update_info().checking; }, 60);
    reset_records();
  }
  void reset_records() {
    upkeep_->records().update_maint([](MaintRecord& m) { m = MaintRecord{}; });
    upkeep_->records().update_update_info([](tools::UpdateInfo& r) { r = tools::UpdateInfo{}; });
    box_.tool_cache().clear();
  }

  // The release folder; the update check that every task's end asks for
  // goes to a closed local port.
  void folder(std::string const& url) {
    renew_services([&] { testing::use_release_services(box_, {{"ytdlp_release", url}}, server_.ca_file()); });
  }
  // /rel/{name} answers body; a status of 404 stands for a missing file.
  void serve(std::string const& name, std::string body, int status = 200) {
    server_.on("/rel/" + name, [body, status](Request const&) {
      return Response::text(body, status, "application/octet-stream");
    });
  }
  int hits(std::string const& name) const { return server_.hits("/rel/" + name); }

  HttpsServer server_{box_.root() / "tls"};
  std::string binary_;
};

TEST_F(YtdlpInstall, AnEmptyToolFolderGetsTheCheckedBuild) {
  // Both ways in: the install route's task and the engine update, which
  // installs when it finds no engine.
  for (bool through_update : {false, true}) {
    SCOPED_TRACE(through_update ? "engine update" : "install");
    std::error_code ec;
    fs::remove_all(user_bin(), ec);
    box_.tool_cache().clear();
    ASSERT_FALSE(tools::ytdlp_path(box_.settings().folders()));
    int const sums_before = hits("SHA2-256SUMS");
    if (through_update)
      upkeep_->update_engine();
    else
      upkeep_->install_ytdlp();
    upkeep_->wait_idle();
    MaintRecord m = upkeep_->records().maint();
    EXPECT_EQ(m.what, "engine");
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.message, "엔진 2099.01.01 을 설치했습니다");
    fs::path installed = user_bin() / "yt-dlp";
    EXPECT_EQ(testing::read_file(installed), binary_);
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(user_bin()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(tools::ytdlp_path(box_.settings().folders()), installed);
    EXPECT_EQ(listing(user_bin())->size(), 1u);  // no temporary file left
    EXPECT_EQ(hits("SHA2-256SUMS"), sums_before + 1);
  }
  // The sums were asked for before the build each time.
  auto targets = server_.targets();
  ASSERT_GE(targets.size(), 2u);
  EXPECT_EQ(targets[0], "/rel/SHA2-256SUMS");
  EXPECT_EQ(targets[1], "/rel/yt-dlp_linux");
}

TEST_F(YtdlpInstall, ASystemEngineTooOldIsShadowedByTheCheckedBuild) {
  // A package manager's script (its "#!" line tells it) of a release that
  // cannot run the command line, as stock Debian 12 has.
  fs::path system = box_.root() / "path" / "yt-dlp";
  testing::write_file(system, "#!/bin/sh\necho 2023.03.04\n");
  fs::permissions(system, fs::perms::owner_all);
  ASSERT_EQ(tools::ytdlp_path(box_.settings().folders()), system);
  upkeep_->update_engine();
  upkeep_->wait_idle();
  MaintRecord m = upkeep_->records().maint();
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.message, "엔진 2099.01.01 을 설치했습니다");
  EXPECT_EQ(testing::read_file(user_bin() / "yt-dlp"), binary_);
  EXPECT_EQ(tools::ytdlp_path(box_.settings().folders()), user_bin() / "yt-dlp");
  // The system's file is left alone.
  EXPECT_EQ(testing::read_file(system), "#!/bin/sh\necho 2023.03.04\n");
}

TEST_F(YtdlpInstall, AStartWithOnlyThePackagesEngineInstallsTheStandaloneBuild) {
  fs::path system = box_.root() / "path" / "yt-dlp";
  testing::write_file(system, "#!/bin/sh\necho 2025.11.12\n");
  fs::permissions(system, fs::perms::owner_all);
  upkeep_->standalone_at_start();
  upkeep_->wait_idle();
  MaintRecord m = upkeep_->records().maint();
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(testing::read_file(user_bin() / "yt-dlp"), binary_);
  EXPECT_EQ(tools::ytdlp_path(box_.settings().folders()), user_bin() / "yt-dlp");
  // The next start finds the standalone build and fetches nothing.
  int const requests = server_.requests();
  upkeep_->standalone_at_start();
  upkeep_->wait_idle();
  EXPECT_EQ(server_.requests(), requests);
}

TEST_F(YtdlpInstall, AStartWithoutAnyEngineLeavesItToThePreparation) {
  upkeep_->standalone_at_start();
  upkeep_->wait_idle();
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_FALSE(upkeep_->records().maint().busy);
}

TEST_F(YtdlpInstall, WhatCannotBeCheckedInstallsNothing) {
  struct Case {
    std::string name;
    std::string sums;  // "" with status 404: the file is missing
    int sums_status;
    std::string error;
    int build_requests;
  };
  std::string const good_line = sha256_hex(binary_) + "  yt-dlp_linux\n";
  Case const cases[] = {
      {"wrong digest", sha256_hex("not the build") + "  yt-dlp_linux\n", 200, WRONG_DIGEST, 1},
      {"no SHA2-256SUMS", "", 404, NO_SUMS, 0},
      {"list without the build's line", sha256_hex(binary_) + "  yt-dlp_macos\n" + good_line.substr(0, 64) + "\n",
       200, NO_SUM, 0},
      {"sums answer 500", "", 500, DOWNLOAD_FAILED + "HTTPError: HTTP Error 500", 0},
  };
  // Before: a folder with another tool in it, and no folder at all.
  for (bool had_folder : {true, false}) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.name + (had_folder ? " (folder there)" : " (no folder)"));
      std::error_code ec;
      fs::remove_all(user_bin(), ec);
      if (had_folder) testing::write_file(user_bin() / "ffmpeg", "#!/bin/sh\n");
      auto before = listing(user_bin());
      serve("SHA2-256SUMS", c.sums, c.sums_status);
      int const builds = hits("yt-dlp_linux");
      upkeep_->install_ytdlp();
      upkeep_->wait_idle();
      MaintRecord m = upkeep_->records().maint();
      EXPECT_EQ(m.error, c.error);
      EXPECT_EQ(m.message, "");
      EXPECT_EQ(listing(user_bin()), before);
      EXPECT_EQ(hits("yt-dlp_linux") - builds, c.build_requests);
      box_.tool_cache().clear();
      EXPECT_FALSE(tools::ytdlp_path(box_.settings().folders()));
    }
  }
}

TEST_F(YtdlpInstall, OnlyHttpsReachesTheReleaseFolder) {
  // The same folder named over plain HTTP is refused before any request.
  folder("http://127.0.0.1:" + std::to_string(server_.port()) + "/rel");
  upkeep_->install_ytdlp();
  upkeep_->wait_idle();
  MaintRecord m = upkeep_->records().maint();
  EXPECT_TRUE(m.error.starts_with(DOWNLOAD_FAILED)) << m.error;
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_FALSE(fs::exists(user_bin() / "yt-dlp"));
}

TEST_F(YtdlpInstall, AnUntrustedServerInstallsNothing) {
  // Without the test CA the server's certificate is no one's.
  fs::path file = box_.root() / "no-ca.json";
  testing::write_file(file, Json{{"ytdlp_release", server_.url("/rel")},
                                 {"github_api_base", "http://127.0.0.1:9"},
                                 {"update_base", "http://127.0.0.1:9"}}
                                .dump());
  renew_services([&] { box_.set_env("VELLOMI_SERVICES", file.string()); });
  upkeep_->install_ytdlp();
  upkeep_->wait_idle();
  EXPECT_TRUE(upkeep_->records().maint().error.starts_with(DOWNLOAD_FAILED)) << upkeep_->records().maint().error;
  EXPECT_EQ(hits("yt-dlp_linux"), 0);
  EXPECT_FALSE(fs::exists(user_bin() / "yt-dlp"));
}

}  // namespace
}  // namespace vellomi::engine
