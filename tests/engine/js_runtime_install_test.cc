// Installing the JavaScript runtime on a machine that has none: Deno's
// release archive comes from a folder that a local HTTPS server with its own
// test CA stands for, and is checked against the ".sha256sum" beside it
// before anything is unpacked into the user's tool folder.
//
// Most cases serve an archive holding vellomi-fake-tool as "deno": it stands
// for the publisher's program where only the checking is under test. One
// case serves the real Deno for Linux (from the cache that
// scripts/fetch-test-tools.sh fills) and runs a line of JavaScript with it.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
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
#include "tools/child.h"
#include "tools/js_runtime.h"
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
using testing::pack_zip;
using testing::sha256_hex;
using tools::MaintRecord;

std::string const WRONG_DIGEST =
    "내려받은 자바스크립트 실행기가 공개된 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
std::string const NO_FILE = "자바스크립트 실행기 체크섬 파일이 없어 확인할 수 없으므로 아무것도 설치하지 않았습니다.";

// The real Deno for Linux, or "" when the cache holds none.
fs::path cached_deno() {
  if (char const* set = std::getenv("VELLOMI_TEST_DENO")) return set;
  fs::path cache;
  if (char const* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
    cache = xdg;
  else if (char const* home = std::getenv("HOME"))
    cache = fs::path(home) / ".cache";
  fs::path deno = cache / "vellomi-test-tools" / "deno" / "package" / "deno";
  return fs::exists(deno) ? deno : fs::path();
}
// Looked up before any sandbox replaces HOME.
fs::path const REAL_DENO = cached_deno();

class JsRuntimeInstall : public UpkeepFixture {
 public:
  void SetUp() override {
    // Nothing on PATH: no runtime of the system's is found.
    fs::create_directories(box_.root() / "path");
    box_.set_env("PATH", (box_.root() / "path").string());
    box_.set_env("FAKE_TOOL_SCRIPT", (box_.root() / "deno.script").string());
    testing::write_file(box_.root() / "deno.script",
                        "ifarg --version out deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)\n");
    asset_ = std::string(deno_asset());
    archive_ = pack_zip(box_.root() / "www" / asset_, fake_tool(), "deno");
    serve(asset_, archive_);
    serve(asset_ + ".sha256sum", sha256_hex(archive_) + "  " + asset_ + "\n");
    renew_services(
        [this] { testing::use_release_services(box_, {{"deno_release", server_.url("/deno/")}}, server_.ca_file()); });
    box_.tool_cache().clear();
  }
  void TearDown() override {
    upkeep_->wait_idle();
    box_.tool_cache().clear();
  }

  // /deno/{name} answers body; a status of 404 stands for a missing file.
  void serve(std::string const& name, std::string body, int status = 200) {
    server_.on("/deno/" + name, [body, status](Request const&) {
      return Response::text(body, status, "application/octet-stream");
    });
  }
  int hits(std::string const& name) const { return server_.hits("/deno/" + name); }
  MaintRecord install() {
    upkeep_->install_js_runtime();
    upkeep_->wait_idle();
    return upkeep_->records().maint();
  }

  HttpsServer server_{box_.root() / "tls"};
  std::string asset_;
  std::string archive_;
};

TEST_F(JsRuntimeInstall, AnEmptyToolFolderGetsTheCheckedRuntimeAndTheStatusShowsIt) {
  ASSERT_FALSE(asset_.empty()) << "Deno publishes no build for this processor";
  EXPECT_EQ(box_.tool_cache().status(true)["js_runtime"], false);
  MaintRecord m = install();
  EXPECT_EQ(m.what, "js_runtime");
  EXPECT_FALSE(m.busy);
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.message, "자바스크립트 실행기 2.5.6 을 설치했습니다");
  fs::path installed = user_bin() / "deno";
  EXPECT_EQ(testing::read_file(installed), testing::read_file(fake_tool()));
  EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(listing(user_bin())->size(), 1u) << "no temporary file is left";
  EXPECT_FALSE(fs::exists(upkeep_->tools().folders().data_dir / RUNTIME_DOWNLOAD_FILE_NAME));
  // The checksum was asked for before the archive.
  auto targets = server_.targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], "/deno/" + asset_ + ".sha256sum");
  EXPECT_EQ(targets[1], "/deno/" + asset_);

  Json status = box_.tool_cache().status(true);
  EXPECT_EQ(status["js_runtime"], true);
  EXPECT_EQ(status["js_runtime_name"], "deno");
  EXPECT_EQ(status["js_runtime_path"], installed.string());
  EXPECT_EQ(status["js_runtime_version"], "2.5.6");
}

TEST_F(JsRuntimeInstall, WhatCannotBeCheckedInstallsNothing) {
  struct Case {
    std::string name;
    std::string sums;
    int sums_status;
    std::string error;
    int archive_requests;
  };
  Case const cases[] = {
      {"wrong digest", sha256_hex("not the archive") + "  " + asset_ + "\n", 200, WRONG_DIGEST, 1},
      {"no checksum file", "", 404, NO_FILE, 0},
      {"checksum naming another file", sha256_hex(archive_) + "  deno-x86_64-apple-darwin.zip\n", 200,
       "체크섬 파일에 " + asset_ + " 의 SHA-256 값이 없어 아무것도 설치하지 않았습니다.", 0},
  };
  for (bool had_folder : {true, false}) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.name + (had_folder ? " (folder there)" : " (no folder)"));
      std::error_code ec;
      fs::remove_all(user_bin(), ec);
      if (had_folder) testing::write_file(user_bin() / "ffmpeg", "#!/bin/sh\n");
      auto before = listing(user_bin());
      serve(asset_ + ".sha256sum", c.sums, c.sums_status);
      int const archives = hits(asset_);
      MaintRecord m = install();
      EXPECT_EQ(m.what, "js_runtime");
      EXPECT_EQ(m.error, c.error);
      EXPECT_EQ(m.message, "");
      EXPECT_EQ(listing(user_bin()), before);
      EXPECT_EQ(hits(asset_) - archives, c.archive_requests);
      EXPECT_FALSE(fs::exists(upkeep_->tools().folders().data_dir / RUNTIME_DOWNLOAD_FILE_NAME));
    }
  }
}

TEST_F(JsRuntimeInstall, TheRealDenoRunsJavaScriptOnceInstalled) {
  fs::path const& deno = REAL_DENO;
  if (deno.empty()) GTEST_SKIP() << "no cached Deno for Linux: scripts/fetch-test-tools.sh fetches it";
  if (asset_ != "deno-x86_64-unknown-linux-gnu.zip") GTEST_SKIP() << "the cached Deno is the x86-64 Linux build";
  // Packed as its release archive, with the checksum file Deno publishes beside it.
  std::string archive = pack_zip(box_.root() / "www" / "real.zip", deno, "deno");
  serve(asset_, archive);
  serve(asset_ + ".sha256sum", sha256_hex(archive) + "  " + asset_ + "\n");
  box_.set_env("FAKE_TOOL_SCRIPT", std::nullopt);
  MaintRecord m = install();
  ASSERT_EQ(m.error, "");
  fs::path installed = user_bin() / "deno";
  auto run = tools::run_quiet({installed.string(), "eval", "console.log([6, 7].reduce((a, b) => a * b))"},
                              user_bin(), 120);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(run.output.substr(0, run.output.find_first_of("\r\n")), "42");
  Json status = box_.tool_cache().status(true);
  EXPECT_EQ(status["js_runtime_name"], "deno");
  EXPECT_EQ(status["js_runtime_path"], installed.string());
  EXPECT_EQ(m.message, "자바스크립트 실행기 " + status["js_runtime_version"].get<std::string>() + " 을 설치했습니다");
}

TEST(PublishedSum, TheFormsPublishersUse) {
  std::string const a(64, 'a');
  std::string const b(64, 'B');
  struct Case {
    std::string text;
    std::string expected;
  };
  Case const cases[] = {
      {a + "  deno.zip\n", a},                                   // sha256sum's line
      {b + " *other.zip\n" + a + " *deno.zip\n", a},             // a list, binary marks
      {a + "\n", a},                                             // a bare digest
      {"Algorithm : SHA256\nHash      : " + b + "\nPath      : C:\\x\\deno.zip\n", std::string(64, 'b')},
      {b + "  other.zip\n", ""},                                 // a list without the file
      {a + "\n" + std::string(64, 'c') + "\n", ""},              // two digests, no names
      {"not a digest\n", ""},
      {"", ""},
  };
  for (auto const& [text, expected] : cases) EXPECT_EQ(published_sum(text, "deno.zip"), expected) << text;
}

}  // namespace
}  // namespace vellomi::engine
