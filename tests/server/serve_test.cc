// serve(): the port search, the download folder steps, and the settings and
// tool routes over the wire.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/errors.h"
#include "server/raw_http.h"
#include "server/program_context.h"
#include "server/server.h"
#include "settings/cleanup.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/folders.h"
#include "settings/notices.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vellomi::testing;
using vellomi::Json;

// A port held the way another program holds it: bound and listening, no reuse flags.
class Holder {
 public:
  // Port 0 lets the system choose a port. On failure fd_ stays -1 and port_ stays 0, so callers
  // must check ok() before trusting port().
  explicit Holder(int port) {
    // Close-on-exec keeps a child process from inheriting the socket and holding the port after
    // this object is gone.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 8) != 0) {
      ::close(fd_);
      // The socket is already closed here; -1 makes ok() false and keeps the destructor from
      // closing the same number twice.
      fd_ = -1;
      return;
    }
    // Reads the address back because after a bind to port 0 addr still says 0, not the port that
    // was given.
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A growing vector moves its holders. The source is left with -1, so its destructor closes
  // nothing and the port stays held throughout.
  Holder(Holder&& o) noexcept : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Holds `count` consecutive ports starting at a port the system hands out.
std::vector<Holder> hold_consecutive(int count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Declared inside the loop, so a failed attempt releases its ports before the next one begins.
    std::vector<Holder> held;
    held.emplace_back(0);
    if (!held[0].ok()) continue;
    int base = held[0].port();
    // Leaves room for the run and the port just above it: with count 2 the highest base is 65532,
    // the run ends at 65533 and a caller can still ask for 65534.
    if (base + count + 1 > 65535) continue;
    for (int i = 1; i < count; ++i) {
      held.emplace_back(base + i);
      if (!held.back().ok()) break;
    }
    // Size alone is not enough, since a holder that failed to bind is also in the vector. With
    // count 2 and base + 1 busy the size is 2, and only back().ok() tells the failure.
    if (static_cast<int>(held.size()) == count && held.back().ok()) return held;
  }
  // Many recent client connections (waiting out their close) can leave no
  // run of free ports among those the system hands out: look below them.
  for (int base = 12000; base + count < 32000; base += count + 7) {
    std::vector<Holder> held;
    for (int i = 0; i < count; ++i) {
      held.emplace_back(base + i);
      if (!held.back().ok()) break;
    }
    if (static_cast<int>(held.size()) == count && held.back().ok()) return held;
  }
  // An empty vector means no run was found; callers check for it before using held[0].
  return {};
}

// The temporary Holder releases the port before the function returns, so the answer describes that
// moment and reserves nothing.
bool port_free(int port) { return Holder(port).ok(); }

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    vt::write_file(web_ / "index.html", "ok");
  }
  // Order matters: program_ and web_ are initialised from sandbox_, and members are destroyed in
  // reverse, so the sandbox outlives both.
  vt::Sandbox sandbox_;
  vellomi::server::ProgramContext program_{sandbox_.settings()};
  fs::path web_ = sandbox_.root() / "web";
};

TEST_F(ServeTest, BusyPortsAreSkipped) {
  std::vector<Holder> held;
  for (int attempt = 0; attempt < 20; ++attempt) {
    held = hold_consecutive(2);
    // The test needs two busy ports followed by a free one, or the expected first + 2 would not
    // hold.
    if (!held.empty() && port_free(held[0].port() + 2)) break;
    // Emptied so that running out of attempts fails the size assertion below instead of going on
    // with an unsuitable pair.
    held.clear();
  }
  ASSERT_EQ(held.size(), 2u);
  int first = held[0].port();
  auto served = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", first, web_);
  EXPECT_EQ(served.server->port(), first + 2);
  EXPECT_EQ(served.url, "http://127.0.0.1:" + std::to_string(first + 2) + "/");
  EXPECT_EQ(vt::exchange(first + 2, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n").body, "ok");

  // A second server does not share the first one's port either.
  auto second = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", first + 2, web_);
  EXPECT_NE(second.server->port(), first + 2);
}

// Every reply closes its connection from our side, which leaves it waiting on
// the port for a minute; the next start must still get the same port.
TEST_F(ServeTest, PortIsFreeAgainRightAfterAStop) {
  int port = 0;
  {
    auto served = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", 0, web_);
    port = served.server->port();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(vt::exchange(port, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n").body, "ok");
    served.server->shutdown();
  }
  auto again = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", port, web_);
  // A port that was still blocked would not make serve() throw, as the search would move on to a
  // higher one; only comparing the numbers shows it.
  EXPECT_EQ(again.server->port(), port);
}

TEST_F(ServeTest, NoFreePortAmongThirty) {
  // Holds as many ports as the search may try, beginning at the one asked for, so no candidate is
  // left to bind.
  auto held = hold_consecutive(vellomi::server::PORT_TRIES);
  ASSERT_EQ(held.size(), static_cast<std::size_t>(vellomi::server::PORT_TRIES));
  try {
    vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", held[0].port(), web_);
    // Reached only if serve() returns. FAIL() records the failure and leaves the test without
    // throwing, so the handler below does not see it.
    FAIL() << "serve bound a port that was held";
  } catch (vellomi::Error const& e) {
    EXPECT_STREQ(e.what(), "사용 가능한 포트를 찾지 못했습니다.");
  }
}

TEST_F(ServeTest, PreparesTheDownloadFolder) {
  fs::path outdir = sandbox_.root() / "downloads" / "deep";
  program_.settings().config().save({{"outdir", outdir.string()}});
  // A leftover partial download beside a finished file of the same base name: start-up must remove
  // the first and keep the second.
  vt::write_file(outdir / ("clip.mp4" + std::string(vellomi::settings::TMP_SUFFIX)), "half");
  vt::write_file(outdir / "clip.mp4", "video");
  auto served = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", 0, web_);
  EXPECT_TRUE(fs::exists(outdir / "clip.mp4"));
  EXPECT_FALSE(fs::exists(outdir / ("clip.mp4" + std::string(vellomi::settings::TMP_SUFFIX))));

  // A folder that cannot be created does not stop start-up.
  vt::write_file(sandbox_.root() / "a-file", "x");
  program_.settings().config().save({{"outdir", (sandbox_.root() / "a-file" / "sub").string()}});
  auto again = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", 0, web_);
  EXPECT_GT(again.server->port(), 0);

  // A missing folder is created with its parents.
  fs::path fresh = sandbox_.root() / "new" / "one";
  program_.settings().config().save({{"outdir", fresh.string()}});
  auto third = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", 0, web_);
  EXPECT_TRUE(fs::is_directory(fresh));
}

// The folder prepared is the one of the settings the server is given, not
// of settings made later.
TEST_F(ServeTest, PreparesTheFolderOfItsOwnSettings) {
  fs::path const own = sandbox_.root() / "own" / "downloads";
  program_.settings().config().save({{"outdir", own.string()}});
  // Made after program_, so a serve() that looked up the most recent settings instead of its
  // argument would create "theirs" and fail the last check.
  vt::Sandbox later;
  fs::path const theirs = later.root() / "theirs";
  later.settings().config().save({{"outdir", theirs.string()}});
  auto served = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", 0, web_);
  EXPECT_TRUE(fs::is_directory(own));
  EXPECT_FALSE(fs::exists(theirs));
}

class SettingsRoutesTest : public ServeTest {
 protected:
  void SetUp() override {
    // The base step comes first because it writes the web folder that serve() is then given.
    ServeTest::SetUp();
    served_ = vellomi::server::serve(program_.settings(), program_.routes(), "127.0.0.1", 0, web_);
    port_ = served_.server->port();
  }
  // Sends one request with this start's token and returns the parsed reply. The status check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value, so parsing goes ahead
  // even after a wrong status.
  Json call(std::string const& method, std::string const& path, std::string const& body = "") {
    std::string headers = "Host: 127.0.0.1\r\nX-Vellomi-Token: " + served_.token + "\r\n";
    if (method == "POST") headers += "Content-Type: application/json\r\n";
    auto r = vt::exchange(port_, vt::request(method, path, headers, body));
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return Json::parse(r.body);
  }
  // Being a member of the derived class, this is destroyed before the base's program_, whose
  // settings and routes were used to start it.
  vellomi::server::Served served_;
  int port_ = 0;
};

TEST_F(SettingsRoutesTest, GetConfigAndTools) {
  // Posted before the first request, so /api/config hands it out and the later /api/tools must
  // find the list empty.
  program_.settings().notices().post("목록을 따로 보관했습니다");
  Json config = call("GET", "/api/config");
  EXPECT_EQ(config["notices"], Json::array({"목록을 따로 보관했습니다"}));
  EXPECT_EQ(config["ok"], true);
  EXPECT_EQ(config["config"], program_.settings().config().public_record());
  EXPECT_EQ(config["config"].back(), false);  // has_api_key, last
  EXPECT_EQ(config["tools"]["app_version"], "4.5.2");
  EXPECT_TRUE(config["tools"].contains("update"));

  Json tools = call("GET", "/api/tools");
  std::vector<std::string> keys;
  // Collected in iteration order, so the comparison checks the order of the keys as well as their
  // names.
  for (auto const& [k, v] : tools.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "tools", "maint", "notices"}));
  EXPECT_EQ(tools["notices"], Json::array()) << "each notice is given out once";
  EXPECT_EQ(tools["maint"].dump(), R"({"busy":false,"what":"","percent":0,"message":"","error":""})");
}

TEST_F(SettingsRoutesTest, SavingAnEmptyKeyKeepsTheStoredOne) {
  Json first = call("POST", "/api/config", R"({"yt_api_key":"AIzaTestKey123","quality":"720"})");
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["config"]["has_api_key"], true);
  // The reply blanks the key and reports it only through has_api_key. A page that posts back what
  // it received therefore sends "", which must not erase the stored key.
  EXPECT_EQ(first["config"]["yt_api_key"], "");

  Json second = call("POST", "/api/config", R"({"yt_api_key":"","quality":"1080"})");
  EXPECT_EQ(second["config"]["has_api_key"], true);
  EXPECT_EQ(second["config"]["quality"], program_.settings().config().load()["quality"]);
  // Read from the stored configuration, since the reply never shows the key itself.
  EXPECT_EQ(program_.settings().config().load()["yt_api_key"], "AIzaTestKey123");

  // Because an empty key means "keep", removing it takes this separate flag.
  Json cleared = call("POST", "/api/config", R"({"clear_api_key":true})");
  EXPECT_EQ(cleared["config"]["has_api_key"], false);
}

}  // namespace
