// A first start on an empty tool folder: one preparation installs what is
// missing, in order, each checked against its publisher's checksum, with
// MAINT telling the step and its place. A local HTTPS server with a test CA
// stands for both publishers; vellomi-fake-tool stands for their programs
// (yt-dlp's build and the program in Deno's archive), which cannot be
// fetched offline. ffmpeg is there already, as the .deb's dependency
// brings it on Linux.
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <stop_token>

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
using testing::pack_zip;
using testing::sha256_hex;
using tools::MaintRecord;

class PrepareTools : public UpkeepFixture {
 public:
  void SetUp() override {
    fs::path path = box_.root() / "path";
    fs::create_directories(path);
    fs::create_symlink(fake_tool(), path / "ffmpeg");
    box_.set_env("PATH", path.string());
    // One script for every copy of the fake: each answers as its program would.
    box_.set_env("FAKE_TOOL_SCRIPT", (box_.root() / "tool.script").string());
    testing::write_file(box_.root() / "tool.script",
                        "ifarg --version out 2099.01.01\n");
    binary_ = testing::read_file(fake_tool());
    serve("/rel/SHA2-256SUMS", sha256_hex(binary_) + "  yt-dlp_linux\n");
    serve("/rel/yt-dlp_linux", binary_);
    asset_ = std::string(deno_asset());
    archive_ = pack_zip(box_.root() / "www" / asset_, fake_tool(), "deno");
    serve("/deno/" + asset_ + ".sha256sum", sha256_hex(archive_) + "  " + asset_ + "\n");
    go_ = box_.root() / "go";
    // The runtime's archive waits for the test's go-ahead, so the step in
    // progress can be looked at.
    server_.on("/deno/" + asset_, [this](Request const&) {
      testing::wait_for([&] { return fs::exists(go_); }, 60);
      return Response::text(archive_, 200, "application/octet-stream");
    });
    renew_services([this] {
      testing::use_release_services(box_, {{"ytdlp_release", server_.url("/rel")}, {"deno_release", server_.url("/deno")}},
                                    server_.ca_file());
    });
    box_.tool_cache().clear();
  }
  void TearDown() override {
    go();
    upkeep_->wait_idle();
    box_.tool_cache().clear();
  }
  void serve(std::string const& target, std::string body, int status = 200) {
    server_.on(target, [body, status](Request const&) {
      return Response::text(body, status, "application/octet-stream");
    });
  }
  void go() { testing::write_file(go_, ""); }

  HttpsServer server_{box_.root() / "tls"};
  std::string binary_, asset_, archive_;
  fs::path go_;
};

TEST_F(PrepareTools, AnEmptyToolFolderGetsYtdlpAndTheRuntimeInOrder) {
  ASSERT_FALSE(tools::ytdlp_path(box_.settings().folders()));
  upkeep_->prepare_tools();
  // A download started meanwhile waits for the preparation's end.
  auto waiter = std::async(std::launch::async, [this] { return upkeep_->await_preparation(std::stop_token{}); });
  ASSERT_TRUE(testing::wait_for([&] {
    for (auto const& t : server_.targets())
      if (t == "/deno/" + asset_) return true;
    return false;
  }, 60));
  MaintRecord during = upkeep_->records().maint();
  EXPECT_TRUE(during.busy);
  EXPECT_EQ(during.what, "js_runtime");
  EXPECT_TRUE(during.message.starts_with("2/2 · ")) << during.message;
  // yt-dlp came first and is in place already.
  EXPECT_EQ(testing::read_file(user_bin() / "yt-dlp"), binary_);
  go();
  EXPECT_EQ(waiter.get(), std::optional<std::string>(""));
  upkeep_->wait_idle();
  MaintRecord m = upkeep_->records().maint();
  EXPECT_FALSE(m.busy);
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.message, "필요한 도구를 모두 준비했습니다");
  EXPECT_EQ(testing::read_file(user_bin() / "deno"), binary_);
  EXPECT_EQ(listing(user_bin())->size(), 2u);
  auto targets = server_.targets();
  std::vector<std::string> const order = {"/rel/SHA2-256SUMS", "/rel/yt-dlp_linux", "/deno/" + asset_ + ".sha256sum",
                                          "/deno/" + asset_};
  EXPECT_EQ(std::vector<std::string>(targets.begin(), targets.begin() + std::min(targets.size(), order.size())),
            order);

  // Nothing missing any more: a second preparation fetches nothing.
  int const before = server_.requests();
  upkeep_->prepare_tools();
  upkeep_->wait_idle();
  EXPECT_EQ(upkeep_->records().maint().message, "필요한 도구가 모두 있습니다");
  EXPECT_EQ(server_.requests(), before);
}

// A job waiting for the preparation is stopped: its wait ends on the stop
// itself, while the preparation goes on.
TEST_F(PrepareTools, AStopEndsTheWaitWhileThePreparationHolds) {
  upkeep_->prepare_tools();
  ASSERT_TRUE(testing::wait_for([&] {
    for (auto const& t : server_.targets())
      if (t == "/deno/" + asset_) return true;
    return false;
  }, 60));
  std::stop_source job;
  std::atomic<bool> told{false};
  auto waiter =
      std::async(std::launch::async, [&] { return upkeep_->await_preparation(job.get_token(), [&] { told = true; }); });
  ASSERT_TRUE(testing::wait_for([&] { return told.load(); }, 30));
  job.request_stop();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), std::nullopt);
  EXPECT_TRUE(upkeep_->records().maint().busy) << "the preparation holds still";
  go();
  upkeep_->wait_idle();
  EXPECT_EQ(upkeep_->records().maint().message, "필요한 도구를 모두 준비했습니다");
}

TEST_F(PrepareTools, AFailedStepDoesNotStopTheNextAndTheEndCarriesItsError) {
  go();
  serve("/rel/SHA2-256SUMS", sha256_hex("not the build") + "  yt-dlp_linux\n");
  upkeep_->prepare_tools();
  auto waiter = std::async(std::launch::async, [this] { return upkeep_->await_preparation(std::stop_token{}); });
  upkeep_->wait_idle();
  std::string const wrong = "내려받은 엔진이 릴리스에 공개된 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
  MaintRecord m = upkeep_->records().maint();
  EXPECT_FALSE(m.busy);
  EXPECT_EQ(m.error, wrong);
  auto waited = waiter.get();
  ASSERT_TRUE(waited);
  // The waiter may have come after the end: then it waited for nothing.
  EXPECT_TRUE(*waited == wrong || waited->empty()) << *waited;
  EXPECT_FALSE(fs::exists(user_bin() / "yt-dlp"));
  EXPECT_EQ(testing::read_file(user_bin() / "deno"), binary_);
}

}  // namespace
}  // namespace vellomi::engine
