// GET /api/config and /api/tools start the engine update check. Every test of
// this program gets a local stand-in for GitHub's API, so that no check ever
// leaves the machine; the tests below use it for the engine route itself.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/clock.h"
#include "engine/update_check.h"
#include "server/raw_http.h"
#include "server/program_context.h"
#include "server/server.h"
#include "settings/notices.h"
#include "support/local_server.h"
#include "support/sandbox.h"
#include "tools/records.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vellomi::testing;
using vellomi::Json;

std::string const LATEST = "/repos/yt-dlp/yt-dlp/releases/latest";

class LocalGitHub : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<vt::LocalServer>();
    // An old tag: the installed engine is never older, so a check ends after one request.
    server_->on("/", [this](vt::Request const& r) {
      if (r.path != LATEST) return vt::Response::json(R"({"message":"Not Found"})", 404);
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !held_; });
      return vt::Response::json(R"({"tag_name":"2000.01.01"})");
    });
    dir_ = fs::temp_directory_path() / ("vellomi-github-" + vellomi::random_hex(8));
    vt::write_file(dir_ / "services.json", Json{{"github_api_base", server_->url("")}}.dump());
    ::setenv("VELLOMI_SERVICES", (dir_ / "services.json").c_str(), 1);
  }
  void TearDown() override {
    hold(false);
    ::unsetenv("VELLOMI_SERVICES");
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // While held, the latest-release request waits (up to a minute).
  void hold(bool held) {
    {
      std::lock_guard lock(mu_);
      held_ = held;
    }
    cv_.notify_all();
  }
  int latest_hits() const { return server_->hits(LATEST); }

 private:
  std::unique_ptr<vt::LocalServer> server_;
  fs::path dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

auto* const GITHUB = static_cast<LocalGitHub*>(::testing::AddGlobalTestEnvironment(new LocalGitHub));

class EngineRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    vt::write_file(web_ / "index.html", "ok");
    served_ = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", 0, web_);
  }
  void TearDown() override {
    GITHUB->hold(false);
    // A check still running reads the settings and talks to the server.
    vt::wait_for([this] { return !program_.upkeep().records().update_info().checking; }, 60);
  }

  // The Host and token the program's own page sends.
  std::string own_headers() const {
    return "Host: 127.0.0.1:" + std::to_string(served_.server->port()) + "\r\nX-Vellomi-Token: " + served_.token +
           "\r\n";
  }
  vt::RawReply get(std::string const& path) {
    return vt::exchange(served_.server->port(),
                        vt::request("GET", path, own_headers()));
  }
  Json update_of(std::string const& path) {
    auto r = get(path);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body)["tools"]["update"];
  }

  vt::Sandbox sandbox_;
  vellomi::server::ProgramContext program_{sandbox_.settings()};
  fs::path web_ = sandbox_.root() / "web";
  vellomi::server::Served served_;
};

TEST_F(EngineRoutes, SettingsRoutesStartOneCheckWithoutWaitingForIt) {
  GITHUB->hold(true);
  int before = GITHUB->latest_hits();
  // The reply already shows the check that it started, and does not wait for GitHub.
  EXPECT_EQ(update_of("/api/config")["checking"], true);
  ASSERT_TRUE(vt::wait_for([&] { return GITHUB->latest_hits() == before + 1; }, 60));
  Json during = update_of("/api/tools");
  EXPECT_EQ(during["checking"], true);
  EXPECT_EQ(during["checked"], false);

  GITHUB->hold(false);
  ASSERT_TRUE(vt::wait_for([&] { return update_of("/api/tools")["checked"] == true; }, 60));
  Json done = update_of("/api/config");
  EXPECT_EQ(done["checking"], false);
  EXPECT_EQ(done["latest"], "2000.01.01");
  EXPECT_EQ(done["yt_state"], "same");
  EXPECT_EQ(done["error"], "");
  // The result stands: later reads start no check.
  EXPECT_EQ(GITHUB->latest_hits(), before + 1);
}

TEST_F(EngineRoutes, CheckUpdateForcesANewCheck) {
  get("/api/tools");
  ASSERT_TRUE(vt::wait_for([&] { return update_of("/api/tools")["checked"] == true; }, 60));
  int before = GITHUB->latest_hits();

  GITHUB->hold(true);
  auto r = get("/api/check-update");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(update_of("/api/tools")["checking"], true);
  ASSERT_TRUE(vt::wait_for([&] { return GITHUB->latest_hits() == before + 1; }, 60));
  GITHUB->hold(false);
  ASSERT_TRUE(vt::wait_for([&] { return update_of("/api/tools")["checking"] == false; }, 60));

  // Only GET is routed.
  auto post = vt::exchange(served_.server->port(),
                           vt::request("POST", "/api/check-update",
                                       own_headers() + "Content-Type: application/json\r\n",
                                       "{}"));
  EXPECT_EQ(post.status, 404);
}

// The tool status reply keeps the texts of its parts between polls; a part
// that changed is written anew, and a notice goes out once.
TEST_F(EngineRoutes, ToolsReplyFollowsEveryChangeOfItsParts) {
  // The record is at hand from the first reply on; the update check it
  // starts has ended before the parts are looked at.
  ASSERT_TRUE(vt::wait_for([&] { return update_of("/api/tools")["checked"] == true; }, 60));
  auto reply = [&] {
    auto r = get("/api/tools");
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body);
  };
  Json first = reply();
  std::vector<std::string> keys;
  for (auto const& member : first.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "tools", "maint", "notices"}));

  program_.upkeep().records().update_maint([](vellomi::tools::MaintRecord& m) {
    m.busy = true;
    m.what = "ffmpeg";
    m.percent = 37;
    m.message = "받는 중 \"ffmpeg\"";
  });
  program_.settings().notices().post("알림 하나");
  Json changed = reply();
  EXPECT_EQ(changed["maint"], vellomi::tools::to_json(program_.upkeep().records().maint()));
  EXPECT_EQ(changed["maint"]["percent"], 37);
  EXPECT_EQ(changed["notices"], Json::array({"알림 하나"}));
  EXPECT_EQ(changed["tools"], first["tools"]);

  Json again = reply();
  EXPECT_EQ(again["maint"], changed["maint"]);
  EXPECT_EQ(again["notices"], Json::array());

  program_.upkeep().records().update_maint([](vellomi::tools::MaintRecord& m) { m = {}; });
  EXPECT_EQ(reply()["maint"], vellomi::tools::to_json(vellomi::tools::MaintRecord{}));
}

}  // namespace
