// ffmpeg archives whose digest comes from the publisher's checksum beside
// them (a ".sha256" file, or a release's checksum list), fetched over HTTPS
// from a local server with its own test CA; a fixed digest in the settings
// still wins. The archive holds small scripts under the tools' names: they
// stand for the publisher's programs, and only their checking is under test.
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <optional>

#include "core/json.h"
#include "engine/upkeep.h"
#include "settings/folders.h"
#include "support/digest.h"
#include "support/https_server.h"
#include "support/sandbox.h"
#include "upkeep_fixture.h"
#include "support/tool_files.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::Request;
using testing::Response;
using testing::Sandbox;
using testing::sha256_hex;

// The tests compare these texts in full, so a changed wording in the engine must be changed here
// too. NO_LINE names ff.zip, the last part of the archive's URL.
std::string const MISMATCH = "내려받은 압축 파일이 예상한 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
std::string const NO_FILE = "ffmpeg 체크섬 파일이 없어 확인할 수 없으므로 아무것도 설치하지 않았습니다.";
std::string const NO_LINE = "체크섬 파일에 ff.zip 의 SHA-256 값이 없어 아무것도 설치하지 않았습니다.";

// Writes the archive to path and returns its bytes, from which the tests compute the digest and
// which the server then sends.
std::string make_zip(fs::path const& path) {
  fs::create_directories(path.parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  // The bodies are static because zip_source_buffer with a last argument of 0 neither copies nor
  // frees them, and libzip reads them only in zip_close. They must outlive that call.
  static std::string const ffmpeg = "#!/bin/sh\necho ffmpeg\n";
  static std::string const ffprobe = "#!/bin/sh\necho ffprobe\n";
  std::pair<char const*, std::string const*> const entries[] = {{"bin/ffmpeg", &ffmpeg}, {"bin/ffprobe", &ffprobe}};
  for (auto const& [name, body] : entries) {
    zip_source_t* src = zip_source_buffer(z, body->data(), body->size(), 0);
    EXPECT_GE(zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8), 0);
  }
  // libzip writes the file here, so reading it any earlier would not give the finished archive.
  EXPECT_EQ(zip_close(z), 0);
  return testing::read_file(path);
}

class FfmpegChecksum : public UpkeepFixture {
 public:
  void SetUp() override {
    zip_ = make_zip(box_.root() / "www" / "ff.zip");
    server_.on("/dl/ff.zip", [this](Request const&) { return Response::text(zip_, 200, "application/zip"); });
  }
  // server_ and zip_ belong to this class and are destroyed before the base's members, so work
  // still running must end first.
  void TearDown() override { upkeep_->wait_idle(); }

  // Configures a single archive source. An empty sha256 leaves the digest to be fetched from
  // sha256_url, and the server's CA file goes along so that its certificate can be verified.
  void source(std::string const& sha256, std::string const& sha256_url) {
    renew_services([&] {
      testing::use_release_services(
          box_, {{"ffmpeg_zips", Json::array({{{"url", server_.url("/dl/ff.zip")}, {"sha256", sha256}, {"sha256_url", sha256_url}}})}},
          server_.ca_file());
    });
  }
  // The handler owns copies of body and status, so the caller's strings may go. The table below
  // calls this again for the same target in each round, and the newest answer has to count.
  void serve(std::string const& target, std::string body, int status = 200) {
    server_.on(target, [body, status](Request const&) { return Response::text(body, status); });
  }

  HttpsServer server_{box_.root() / "tls"};
  std::string zip_;
};

// Each row runs a whole installation with the same archive and changes only where the digest comes
// from and what it says. The request counts show the order: without a usable checksum the archive
// is not even asked for.
TEST_F(FfmpegChecksum, EachPublishedFormIsCheckedBeforeAnythingIsInstalled) {
  std::string const good = sha256_hex(zip_);
  std::string const other = sha256_hex("another archive");
  struct Case {
    std::string name;
    std::string sha256;           // the fixed digest of the settings
    std::string checksum;         // served at /dl/checksum
    int checksum_status;
    std::string error;            // "" for an installation
    int checksum_requests, archive_requests;
  };
  // In the third row the served digest is wrong on purpose: the installation succeeds with no
  // checksum request, so the settings' digest alone decided.
  Case const cases[] = {
      {"a .sha256 beside the archive", "", good + "\n", 200, "", 1, 1},
      {"a release's checksum list", "", other + "  ff-arm64.zip\n" + good + "  ff.zip\n", 200, "", 1, 1},
      {"a fixed digest wins", good, other + "\n", 200, "", 0, 1},
      {"a wrong published digest", "", other + "  ff.zip\n", 200, MISMATCH, 1, 1},
      {"no checksum file", "", "", 404, NO_FILE, 1, 0},
      {"a list without the archive's line", "", other + "  ff-arm64.zip\n", 200, NO_LINE, 1, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Tools installed by an earlier row would otherwise satisfy or break the existence checks
    // below.
    fs::remove_all(user_bin(), ec);
    serve("/dl/checksum", c.checksum, c.checksum_status);
    source(c.sha256, server_.url("/dl/checksum"));
    // The server's counters run on through all rows, so each row compares the difference.
    int const checksums = server_.hits("/dl/checksum"), archives = server_.hits("/dl/ff.zip");
    upkeep_->install_ffmpeg();
    upkeep_->wait_idle();
    tools::MaintRecord m = upkeep_->records().maint();
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(server_.hits("/dl/checksum") - checksums, c.checksum_requests);
    EXPECT_EQ(server_.hits("/dl/ff.zip") - archives, c.archive_requests);
    EXPECT_EQ(fs::exists(user_bin() / "ffmpeg"), c.error.empty());
    EXPECT_EQ(fs::exists(user_bin() / "ffprobe"), c.error.empty());
  }
}

TEST_F(FfmpegChecksum, TheChecksumComesOnlyOverHttps) {
  serve("/dl/checksum", sha256_hex(zip_) + "\n");
  // Same server and port and a correct digest, but an http address: the scheme is the only thing
  // that differs from a working setup.
  source("", "http://127.0.0.1:" + std::to_string(server_.port()) + "/dl/checksum");
  upkeep_->install_ffmpeg();
  upkeep_->wait_idle();
  // Only the presence of an error is required here, not its wording.
  EXPECT_NE(upkeep_->records().maint().error, "");
  EXPECT_EQ(server_.hits("/dl/ff.zip"), 0);
  EXPECT_FALSE(fs::exists(user_bin() / "ffmpeg"));
}

}  // namespace
}  // namespace vellomi::engine
