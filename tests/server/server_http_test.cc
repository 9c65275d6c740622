// The server over real sockets on 127.0.0.1: guard, content types, static
// files, limits and the wire format.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <future>
#include <thread>

#include "core/errors.h"
#include "server/handler.h"
#include "server/http_transport.h"
#include "server/program_context.h"
#include "server/server.h"
#include "server/raw_http.h"
#include "settings/folders.h"
#include "support/sandbox.h"
#include "tools/status.h"
#include "tools/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vellomi::testing;
using vellomi::Json;
using vellomi::RouteReply;
using vellomi::server::RouteTable;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string const GUARD_BODY = R"({"ok":false,"error":"로컬 접속만 허용합니다."})";
std::string const NOT_FOUND_BODY = R"({"ok":false,"error":"not found"})";
std::string const BAD_TYPE_BODY = R"({"ok":false,"error":"bad content-type"})";

// A web folder with neighbours that a request must never reach.
struct WebFixture {
  fs::path web;
  explicit WebFixture(fs::path const& root) : web(root / "app" / "web") {
    vt::write_file(web / "index.html", "<!doctype html><title>벨로미</title>");
    vt::write_file(web / "app.js", "console.log('하나');");
    vt::write_file(web / "style.css", "body{}");
    vt::write_file(web / "logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    vt::write_file(web / "data.json", "{}");
    vt::write_file(web / "blob.bin", "??");
    vt::write_file(web / "sub" / "inner.txt", "inner");
    vt::write_file(root / "app" / "secret.txt", "secret");
    vt::write_file(root / "app" / "web-other" / "secret.txt", "secret");
    vt::write_file(root / "outside" / "secret.txt", "secret");
    fs::create_directory_symlink(root / "outside", web / "out-link");
    fs::create_symlink(root / "app" / "secret.txt", web / "out-file.txt");
    fs::create_symlink(web / "app.js", web / "alias.js");
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    RouteTable table = program_.routes();
    table.add("POST", "/api/echo", [](Json const& body) { return vellomi::reply_ok({{"got", body}}); });
    table.add("POST", "/api/count", [this](Json const&) {
      ++count_;
      return vellomi::reply_ok();
    });
    table.add("POST", "/api/boom", [](Json const&) -> RouteReply { throw vellomi::ValueError("broken on purpose"); });
    table.add("POST", "/api/wait", [this](Json const&) {
      ++entered_;
      release_.wait_for(std::chrono::seconds(60));
      return vellomi::reply_ok();
    });
    served_ = vellomi::server::serve(sandbox_.settings(), std::move(table), "127.0.0.1", 0, web_.web);
    port_ = served_.server->port();
  }
  void TearDown() override {
    try {
      release_promise_.set_value();  // never leave a request thread waiting on a dead fixture
    } catch (std::future_error const&) {
    }
  }

  // What the program's own page sends: its Host and this start's token.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n" + token(); }
  std::string token() const { return "X-Vellomi-Token: " + served_.token + "\r\n"; }
  std::string origin(std::string const& host) const { return "http://" + host + ":" + std::to_string(port_); }
  vt::RawReply get(std::string const& target, std::string const& headers) {
    return vt::exchange(port_, vt::request("GET", target, headers));
  }
  vt::RawReply post(std::string const& target, std::string const& headers, std::string const& body) {
    return vt::exchange(port_, vt::request("POST", target, headers, body));
  }
  vt::RawReply post_json(std::string const& target, std::string const& body) {
    return post(target, host() + "Content-Type: application/json\r\n", body);
  }

  vt::Sandbox sandbox_;
  vellomi::server::ProgramContext program_{sandbox_.settings()};
  WebFixture web_{sandbox_.root()};
  std::atomic<int> count_{0};
  std::atomic<int> entered_{0};
  std::promise<void> release_promise_;
  std::shared_future<void> release_ = release_promise_.get_future().share();
  vellomi::server::Served served_;
  int port_ = 0;
};

TEST_F(ServerTest, RepliesAreHttp10WithServerHeaderAndClose) {
  // A request that does not ask to keep its connection gets an HTTP/1.0
  // reply and the connection ends after it; an HTTP/1.0 one even when it asks.
  for (std::string const extra : {"", "Connection: close\r\n", "Connection: keep-alive, close\r\n"}) {
    auto r = get("/index.html", host() + extra);
    EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK") << extra;
    EXPECT_EQ(r.headers.count("connection"), 0u) << extra;
  }
  auto old = vt::exchange(port_, "GET /index.html HTTP/1.0\r\n" + host() + "Connection: keep-alive\r\n\r\n");
  EXPECT_EQ(old.status_line, "HTTP/1.0 200 OK");
  auto r = get("/index.html", host());
  EXPECT_EQ(r.headers["server"].rfind("vellomi/4.5.2", 0), 0u);
  EXPECT_FALSE(r.headers["date"].empty());
  EXPECT_EQ(r.body, "<!doctype html><title>벨로미</title>");
  EXPECT_EQ(served_.url, "http://127.0.0.1:" + std::to_string(port_) + "/");

  auto api = post_json("/api/echo", R"({"a":"한글"})");
  EXPECT_EQ(api.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(api.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(api.headers["cache-control"], "no-store");
  EXPECT_EQ(api.headers["content-length"], std::to_string(api.body.size()));
  EXPECT_EQ(api.body, R"({"ok":true,"got":{"a":"한글"}})");  // Korean written as itself
}

TEST_F(ServerTest, HostGuard) {
  std::string const p = std::to_string(port_);
  std::vector<std::pair<std::string, int>> cases = {
      {"Host: localhost\r\n", 200},
      {"Host: localhost:" + p + "\r\n", 200},
      {"Host: 127.0.0.1\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\n", 200},
      {"Host: [::1]:" + p + "\r\n", 200},
      {"Host: [::1]\r\n", 200},
      {"Host: LOCALHOST:" + p + "\r\n", 403},
      {"Host: Localhost\r\n", 403},
      {"Host: evil.example\r\n", 403},
      {"Host: 127.0.0.1.evil.example\r\n", 403},
      {"Host: localhost.evil.example:" + p + "\r\n", 403},
      {"Host: 127.0.0.2:" + p + "\r\n", 403},
      {"Host: \r\n", 403},
      {"", 403},  // no Host header at all
  };
  for (auto const& [header, status] : cases) {
    for (auto const& reply : {get("/", header), get("/api/config", header + token()),
                              post("/api/count", header + token() + "Content-Type: application/json\r\n", "{}")}) {
      EXPECT_EQ(reply.status, status) << header;
      if (status == 403) {
        EXPECT_EQ(reply.body, GUARD_BODY) << header;
      }
    }
  }
  // Only the accepted cases reached the route.
  EXPECT_EQ(count_, 6);
}

TEST_F(ServerTest, ForeignOriginsAreRefused) {
  std::string const p = std::to_string(port_);
  std::vector<std::pair<std::string, int>> cases = {
      {"", 200},
      {"Origin: " + origin("127.0.0.1") + "\r\n", 200},
      {"Origin: " + origin("localhost") + "\r\n", 200},
      {"Origin: " + origin("[::1]") + "\r\n", 200},
      {"Origin: http://127.0.0.1:" + std::to_string(port_ + 1) + "\r\n", 403},
      {"Origin: https://127.0.0.1:" + p + "\r\n", 403},
      {"Origin: http://127.0.0.1\r\n", 403},
      {"Origin: http://evil.example\r\n", 403},
      {"Origin: null\r\n", 403},
      {"Origin: \r\n", 403},
  };
  for (auto const& [header, status] : cases) {
    auto p1 = post("/api/count", host() + header + "Content-Type: application/json\r\n", "{}");
    EXPECT_EQ(p1.status, status) << header;
    auto g = get("/index.html", host() + header);
    EXPECT_EQ(g.status, status) << header;
    if (status == 403) {
      EXPECT_EQ(p1.body, GUARD_BODY);
    }
  }
  EXPECT_EQ(count_, 4);
}

TEST_F(ServerTest, PostsNeedAJsonMediaType) {
  std::vector<std::pair<std::string, int>> cases = {
      {"Content-Type: application/json\r\n", 200},
      {"Content-Type: application/json; charset=utf-8\r\n", 200},
      {"Content-Type: Application/JSON\r\n", 200},
      {"Content-Type: text/plain; application/json\r\n", 400},
      {"Content-Type: text/plain\r\n", 400},
      {"Content-Type: application/x-www-form-urlencoded\r\n", 400},
      {"Content-Type: multipart/form-data; boundary=application/json\r\n", 400},
      {"Content-Type: application/jsonp\r\n", 400},
      {"", 400},
  };
  for (auto const& [header, status] : cases) {
    auto r = post("/api/count", host() + header, "{}");
    EXPECT_EQ(r.status, status) << header;
    if (status == 400) {
      EXPECT_EQ(r.body, BAD_TYPE_BODY) << header;
    }
  }
  EXPECT_EQ(count_, 3);
}

TEST_F(ServerTest, StaticFilesNeverLeaveTheWebFolder) {
  std::string const absolute_secret = (sandbox_.root() / "app" / "secret.txt").string();
  for (std::string target : {"/../secret.txt", "/..%2Fsecret.txt", "/%2e%2e/secret.txt", "/%2e%2e%2fsecret.txt",
                             "/%2E%2E/%2E%2E/secret.txt", "/../web-other/secret.txt", "/sub/../../secret.txt",
                             "/out-link/secret.txt", "/out-file.txt", "//etc/passwd", "/etc/passwd",
                             "/sub", "/sub/", "///", "/missing.html", "/index.html%00.js"}) {
    auto r = get(target, host());
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, NOT_FOUND_BODY) << target;
  }
  auto r = get("/" + absolute_secret, host());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, NOT_FOUND_BODY);
}

TEST_F(ServerTest, StaticFilesServed) {
  struct Case {
    std::string target, type, body;
  };
  std::vector<Case> cases = {
      {"/", "text/html; charset=utf-8", "<!doctype html><title>벨로미</title>"},
      {"/index.html?v=2", "text/html; charset=utf-8", "<!doctype html><title>벨로미</title>"},
      {"/?v=2", "text/html; charset=utf-8", "<!doctype html><title>벨로미</title>"},
      {"/app.js", "text/javascript; charset=utf-8", "console.log('하나');"},
      {"/alias.js", "text/javascript; charset=utf-8", "console.log('하나');"},  // a link that stays inside
      {"/style.css", "text/css; charset=utf-8", "body{}"},
      {"/logo.png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"/data.json", "application/json", "{}"},
      {"/blob.bin", "application/octet-stream", "??"},
      {"/sub/inner.txt", "text/plain; charset=utf-8", "inner"},
      {"///sub//inner.txt", "text/plain; charset=utf-8", "inner"},
      {"/sub/../index.html", "text/html; charset=utf-8", "<!doctype html><title>벨로미</title>"},
  };
  for (auto const& c : cases) {
    auto r = get(c.target, host());
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.headers["content-type"], c.type) << c.target;
    EXPECT_EQ(r.headers["cache-control"], "no-store") << c.target;
    EXPECT_EQ(r.headers["content-length"], std::to_string(c.body.size())) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  // Read on every request: a changed file is served at once.
  vt::write_file(web_.web / "app.js", "changed()");
  EXPECT_EQ(get("/app.js", host()).body, "changed()");
}

TEST_F(ServerTest, EveryApiPathNeedsThisStartsToken) {
  std::string const refusal = R"({"ok":false,"error":"이 프로그램을 실행한 사용자만 사용할 수 있습니다."})";
  // Something to lose: a saved configuration.
  ASSERT_EQ(post_json("/api/config", R"({"quality":"720"})").status, 200);
  fs::path const config = sandbox_.settings().folders().config_path;
  std::string const before = vt::read_file(config);
  std::string const earlier = vellomi::server::new_access_token();  // what an earlier start handed out
  std::string const plain_host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  std::vector<std::string> const tokens = {
      "",
      "X-Vellomi-Token: \r\n",
      "X-Vellomi-Token: " + earlier + "\r\n",
      "X-Vellomi-Token: " + served_.token.substr(0, 63) + "\r\n",
      "X-Vellomi-Token: " + served_.token + "0\r\n",
      "X-Vellomi-Token: " + upper(served_.token) + "\r\n",
      "Cookie: t=" + served_.token + "\r\n",
  };
  // Every route of the engine, one of the test's own, and paths that name none.
  std::vector<std::string> const paths = {
      "/api/jobs",   "/api/config", "/api/tools",         "/api/check-update",  "/api/download",
      "/api/subtext", "/api/cancel", "/api/remove",       "/api/clear",         "/api/info",
      "/api/update-engine", "/api/install-ffmpeg",        "/api/count",         "/api/nothing",
      "/api",        "/api/",       "/api/jobs?x=1"};
  for (std::string method : {"GET", "POST"}) {
    for (auto const& path : paths) {
      for (auto const& token : tokens) {
        auto r = method == "GET" ? get(path, plain_host + token)
                                 : post(path, plain_host + token + "Content-Type: application/json\r\n",
                                        R"({"urls":["https://youtu.be/aaaaaaaaaaa"],"outdir":"/tmp","id":"x",)"
                                        R"("clear_api_key":true,"concurrency":9})");
        EXPECT_EQ(r.status, 403) << method << " " << path << " " << token;
        EXPECT_EQ(r.body, refusal) << method << " " << path;
      }
    }
  }
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(vt::read_file(config), before) << "nothing was saved";
  EXPECT_TRUE(program_.manager().snapshot().empty()) << "no job was made";
  // The page itself stays open: it holds nothing private.
  EXPECT_EQ(get("/index.html", plain_host).status, 200);
  // With the token, as before.
  EXPECT_EQ(post_json("/api/count", "{}").status, 200);
  EXPECT_EQ(count_, 1);
  EXPECT_EQ(served_.page_address(), served_.url + "#t=" + served_.token);
  EXPECT_EQ(served_.token.size(), 64u);
}

TEST(Token, ComparedWholeAndFresh) {
  using vellomi::server::same_secret;
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_TRUE(same_secret("", ""));
  for (std::string_view other : {std::string_view("abd"), std::string_view("ab"), std::string_view("abcd"),
                                 std::string_view(""), std::string_view("ABC"), std::string_view("ab\0", 3)})
    EXPECT_FALSE(same_secret("abc", other)) << other;
  auto a = vellomi::server::new_access_token(), b = vellomi::server::new_access_token();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
}

TEST_F(ServerTest, OtherMethodsGet501BeforeTheGuard) {
  for (std::string method : {"PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "get", "BREW"}) {
    // No Host header: the guard would answer 403 if it were reached.
    auto r = vt::exchange(port_, method + " /api/config HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.status_line, "HTTP/1.0 501 Not Implemented") << method;
    EXPECT_EQ(r.headers["server"].rfind("vellomi/4.5.2", 0), 0u);
  }
}

TEST_F(ServerTest, InvalidHttpGetsThePlainErrorReply) {
  for (std::string raw : {"NOT HTTP AT ALL\r\n\r\n", "GET /index.html HTTP/1.0\r\nHost 127.0.0.1\r\n\r\n",
                          "GET /index.html HTTP/9\r\n\r\n",
                          "POST /api/count HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"}) {
    auto r = vt::exchange(port_, raw);
    EXPECT_EQ(r.status, 400) << raw;
    EXPECT_EQ(r.status_line.rfind("HTTP/1.0 400", 0), 0u) << raw;
  }
  EXPECT_EQ(count_, 0);
}

TEST_F(ServerTest, ThrowingRouteAnswersTheFailureEnvelope) {
  auto r = post_json("/api/boom", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"ValueError: broken on purpose"})");
}

TEST_F(ServerTest, RoutesOfUnbuiltSubsystemsAnswerNotFound) {
  for (auto const& r : {post_json("/api/update-nothing", "{}"), post_json("/api/install-nothing", "{}"),
                        post_json("/api/nothing", "{}")}) {
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, NOT_FOUND_BODY);
  }
}

TEST_F(ServerTest, HeaderLimit) {
  // Just under the limit is served; over it the connection ends without a reply.
  std::string under = "X-Fill: " + std::string(60 * 1024, 'a') + "\r\n";
  EXPECT_EQ(get("/index.html", host() + under).status, 200);

  vt::ClientSocket s(port_);
  s.send_all("GET /index.html HTTP/1.0\r\n" + host() + "X-Fill: " + std::string(70 * 1024, 'a') + "\r\n\r\n");
  std::string raw = s.receive_all();
  EXPECT_EQ(raw.find("HTTP/"), std::string::npos) << raw.substr(0, 200);
}

TEST_F(ServerTest, BodyLimits) {
  auto body_of = [](std::size_t bytes) {
    std::string filler(bytes - 10, 'x');
    return R"({"a":")" + filler + R"("})";  // 10 bytes of JSON around the filler
  };
  std::string within = body_of(7 * 1024 * 1024);
  auto r = post_json("/api/echo", within);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body)["got"], Json::parse(within));

  std::string const too_large = R"({"ok":false,"error":"요청이 너무 큽니다."})";
  auto over = post_json("/api/echo", body_of(9 * 1024 * 1024));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, too_large);
  // Announced, never sent: refused from the head alone, nothing read.
  auto huge = vt::exchange(port_, "POST /api/count HTTP/1.0\r\n" + host() +
                                      "Content-Type: application/json\r\nContent-Length: 99999999999999\r\n\r\n{}");
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.body, too_large);
  // A chunked body is refused, not silently taken as empty.
  auto chunked = vt::exchange(port_, "POST /api/count HTTP/1.1\r\n" + host() +
                                         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "2\r\n{}\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 411);
  EXPECT_EQ(Json::parse(chunked.body)["error"], "요청 본문의 길이를 알 수 없습니다. Content-Length를 함께 보내 주세요.");
  // Nested past the limit: refused before any route runs, however deep.
  for (int levels : {65, 100000}) {
    std::string deep = R"({"a":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    auto d = post_json("/api/count", deep);
    EXPECT_EQ(d.status, 400) << levels;
    EXPECT_EQ(Json::parse(d.body)["error"], "요청의 구조가 너무 깊습니다.") << levels;
  }
  std::string edge = R"({"a":)" + std::string(63, '[') + std::string(63, ']') + "}";
  EXPECT_EQ(post_json("/api/echo", edge).status, 200);
  EXPECT_EQ(count_, 0);

  // Bodies that are not UTF-8 JSON count as empty; JSON that is not an object reaches the route.
  EXPECT_EQ(post_json("/api/echo", "{\"a\":\"\xff\"}").body, R"({"ok":true,"got":{}})");
  EXPECT_EQ(post_json("/api/echo", "{not json").body, R"({"ok":true,"got":{}})");
  EXPECT_EQ(post_json("/api/echo", "[1,2]").body, R"({"ok":true,"got":[1,2]})");
}

TEST_F(ServerTest, EveryRequestHasAThreadOfItsOwn) {
  // Earlier requests leave finished threads waiting for work; none of them may
  // make a new request wait behind one still running.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/index.html", host()).status, 200);
  auto first = std::async(std::launch::async, [this] { return post_json("/api/wait", "{}"); });
  auto second = std::async(std::launch::async, [this] { return post_json("/api/wait", "{}"); });
  ASSERT_TRUE(vt::wait_for([this] { return entered_.load() == 2; }, 60));
  // Both are still inside their route while these are answered.
  EXPECT_EQ(get("/index.html", host()).status, 200);
  EXPECT_EQ(post_json("/api/echo", "{}").status, 200);
  release_promise_.set_value();
  EXPECT_EQ(first.get().body, R"({"ok":true})");
  EXPECT_EQ(second.get().body, R"({"ok":true})");
}

TEST_F(ServerTest, SilentConnectionsAreClosed) {
  vt::ClientSocket silent(port_, 120);
  vt::ClientSocket half(port_, 120);
  half.send_all("GET /index.html HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  vt::ClientSocket half_body(port_, 120);
  half_body.send_all(
      vt::request("POST", "/api/count", host() + "Content-Type: application/json\r\nContent-Length: 10\r\n") + "{");
  // Each blocks until the server gives up on it (the socket's own time-out is far longer).
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(half.closed_by_server());
  EXPECT_TRUE(half_body.closed_by_server()) << errno;
  EXPECT_EQ(count_, 0);  // a request whose body stopped coming never reaches its route
  // Meanwhile the server kept serving.
  EXPECT_EQ(get("/index.html", host()).status, 200);
}

// What the page's fetch sends: HTTP/1.1 asking to keep the connection.
std::string const KEEP = "Connection: keep-alive\r\n";

TEST_F(ServerTest, RequestsThatAskKeepTheirConnection) {
  vt::ClientSocket s(port_);
  // Routes that answer on the loop, a route thread's, a static file and a
  // post, one after another on the one connection.
  struct Case {
    std::string request;
    std::string body_start;
  } const cases[] = {
      {vt::request("GET", "/api/jobs", host() + KEEP), R"({"ok":true)"},
      {vt::request("GET", "/api/tools", host() + KEEP), R"({"ok":true,"tools":)"},
      {vt::request("GET", "/api/config", host() + KEEP), R"({"ok":true,"config":)"},
      {vt::request("GET", "/index.html", host() + KEEP), "<!doctype html>"},
      {vt::request("POST", "/api/echo", host() + KEEP + "Content-Type: application/json\r\n", R"({"a":1})"),
       R"({"ok":true,"got":{"a":1}})"},
      {vt::request("GET", "/api/nothing-here", host() + KEEP), NOT_FOUND_BODY},
  };
  for (auto const& c : cases) {
    ASSERT_TRUE(s.send_all(c.request));
    auto raw = s.receive_one();
    ASSERT_TRUE(raw) << c.request;
    auto r = vt::parse_reply(*raw);
    EXPECT_EQ(r.status_line.substr(0, 9), "HTTP/1.1 ") << c.request;
    EXPECT_EQ(vellomi::lower_ascii(r.headers["connection"]), "keep-alive") << c.request;
    EXPECT_EQ(r.headers["keep-alive"], "timeout=30");
    EXPECT_EQ(r.body.substr(0, c.body_start.size()), c.body_start) << c.request;
  }
  // Two sent together come back in order.
  ASSERT_TRUE(s.send_all(cases[4].request + cases[0].request));
  EXPECT_EQ(vt::parse_reply(s.receive_one().value_or("")).body, R"({"ok":true,"got":{"a":1}})");
  EXPECT_EQ(vt::parse_reply(s.receive_one().value_or("")).body.substr(0, 10), R"({"ok":true)");
  // One that asks for the end gets it.
  ASSERT_TRUE(s.send_all(vt::request("GET", "/index.html", host() + "Connection: close\r\n")));
  auto last = vt::parse_reply(s.receive_one().value_or(""));
  EXPECT_EQ(last.status_line, "HTTP/1.0 200 OK");
  EXPECT_TRUE(s.closed_by_server());
}

TEST_F(ServerTest, AKeptConnectionEndsWhenItsBodyWasNotRead) {
  // A refused post's body is never read; taken for a request, it would run
  // a route nobody asked for, so the connection ends after the refusal.
  vt::ClientSocket s(port_);
  std::string const forged = vt::request("POST", "/api/count", host() + "Content-Type: application/json\r\n", "{}");
  ASSERT_TRUE(s.send_all(vt::request("POST", "/api/count", host() + KEEP + "Content-Type: text/plain\r\n", forged)));
  auto r = vt::parse_reply(s.receive_one().value_or(""));
  EXPECT_EQ(r.status_line, "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(r.body, BAD_TYPE_BODY);
  EXPECT_TRUE(s.closed_by_server());
  EXPECT_EQ(count_, 0);
}

TEST_F(ServerTest, RepliesArriveWholeHoweverTheyLeave) {
  // A reply larger than the socket buffers goes out in parts; a closing one
  // with input still unread must end with a clean end of stream, never a
  // reset that would throw away the reply before the client has read it.
  std::string big(16 * 1024 * 1024, 'v');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  vt::write_file(web_.web / "big.js", big);
  std::string const index = "<!doctype html><title>벨로미</title>";
  struct Case {
    std::string name;
    std::string sent;
    std::string body;
  } const cases[] = {
      {"large, closing", vt::request("GET", "/big.js", host()), big},
      {"small, closing, 1 MB unread after it",
       vt::request("GET", "/index.html", host() + "Connection: close\r\n") + std::string(1024 * 1024, 'x'), index},
      {"large, closing, a second request unread after it",
       vt::request("GET", "/big.js", host()) + vt::request("GET", "/index.html", host()), big},
  };
  for (auto const& c : cases) {
    vt::ClientSocket s(port_);
    ASSERT_TRUE(s.send_all(c.sent)) << c.name;
    auto r = vt::parse_reply(s.receive_all());
    EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK") << c.name;
    EXPECT_EQ(r.body.size(), c.body.size()) << c.name;
    EXPECT_TRUE(r.body == c.body) << c.name;
  }
  // Kept: the large reply in parts, then the connection serves the next one.
  vt::ClientSocket s(port_);
  ASSERT_TRUE(s.send_all(vt::request("GET", "/big.js", host() + KEEP)));
  auto first = vt::parse_reply(s.receive_one().value_or(""));
  EXPECT_EQ(first.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(first.body == big);
  ASSERT_TRUE(s.send_all(vt::request("GET", "/index.html", host() + KEEP)));
  EXPECT_EQ(vt::parse_reply(s.receive_one().value_or("")).body, index);
}

TEST_F(ServerTest, RoutesFromMemoryAnswerWhileEveryRouteThreadIsBusy) {
  // The tools have been asked once: from then on the screen's polls need no
  // route thread, even when all of them wait inside slow routes.
  ASSERT_EQ(get("/api/tools", host()).status, 200);
  std::vector<std::future<vt::RawReply>> waits;
  for (std::size_t i = 0; i < vellomi::server::MAX_ROUTE_THREADS; ++i)
    waits.push_back(std::async(std::launch::async, [this] { return post_json("/api/wait", "{}"); }));
  ASSERT_TRUE(vt::wait_for([this] { return entered_.load() == int(vellomi::server::MAX_ROUTE_THREADS); }, 60));
  for (std::string const path : {"/api/jobs", "/api/tools", "/api/config"}) {
    auto r = get(path, host());
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body.substr(0, 10), R"({"ok":true)") << path;
  }
  release_promise_.set_value();
  for (auto& w : waits) EXPECT_EQ(w.get().body, R"({"ok":true})");
}

TEST_F(ServerTest, TheFirstToolQueryWaitsOffTheLoop) {
  // With no tool record yet, GET /api/tools waits for the version query on a
  // route thread; the loop meanwhile answers everything else.
  program_.tool_cache().clear();
  fs::path const started = sandbox_.root() / "started", go = sandbox_.root() / "go";
  vt::install_fake(sandbox_.settings().folders().user_bin, "yt-dlp",
                   "ifarg --version writefile " + started.string() + " yes\nifarg --version waitfile " + go.string() +
                       "\nout 2025.04.30\n");
  auto tools = std::async(std::launch::async, [this] { return get("/api/tools", host()); });
  ASSERT_TRUE(vt::wait_for([&] { return fs::exists(started); }, 60));
  auto jobs = get("/api/jobs", host());
  EXPECT_EQ(jobs.status, 200);
  EXPECT_EQ(jobs.body.substr(0, 10), R"({"ok":true)");
  vt::write_file(go, "");
  auto r = tools.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body)["tools"]["ytdlp_version"], "2025.04.30");
  program_.tool_cache().clear();
}

// A server of its own with small limits.
struct LimitedServer {
  vellomi::server::Served served;
  int port = 0;
  LimitedServer(vellomi::settings::ProgramSettings& settings, fs::path const& web,
                vellomi::server::ConnectionLimits limits) {
    RouteTable table;
    table.add("GET", "/api/ping", [](Json const&) { return vellomi::reply_ok(); }, RouteTable::Pace::at_once);
    served = vellomi::server::serve(settings, std::move(table),
                                    {.host = "127.0.0.1", .port = 0, .web_dir = web, .limits = limits});
    port = served.server->port();
  }
  std::string ping() const {
    return vt::request("GET", "/api/ping",
                       "Host: 127.0.0.1\r\nX-Vellomi-Token: " + served.token + "\r\n" + KEEP);
  }
  // One request on the connection; true when its reply came and kept it.
  bool ping_on(vt::ClientSocket& s) const {
    if (!s.send_all(ping())) return false;
    auto raw = s.receive_one();
    return raw && vt::parse_reply(*raw).status_line == "HTTP/1.1 200 OK";
  }
};

TEST_F(ServerTest, KeptConnectionsEndAfterTheIdleLimit) {
  LimitedServer limited(sandbox_.settings(), web_.web, {.max_connections = 8, .idle_seconds = 0.2});
  vt::ClientSocket kept(limited.port, 120);
  ASSERT_TRUE(limited.ping_on(kept));
  vt::ClientSocket silent(limited.port, 120);
  // Each blocks until the server lets go (the socket's own time-out is far longer).
  EXPECT_TRUE(kept.closed_by_server());
  EXPECT_TRUE(silent.closed_by_server());
  vt::ClientSocket next(limited.port, 120);
  EXPECT_TRUE(limited.ping_on(next));
}

TEST_F(ServerTest, KeptConnectionsCountAgainstTheCap) {
  LimitedServer limited(sandbox_.settings(), web_.web, {.max_connections = 3, .idle_seconds = 600});
  std::vector<std::unique_ptr<vt::ClientSocket>> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(std::make_unique<vt::ClientSocket>(limited.port));
    ASSERT_TRUE(limited.ping_on(*kept.back())) << i;
  }
  // A fourth makes room: the one that has waited longest goes.
  vt::ClientSocket fourth(limited.port);
  ASSERT_TRUE(limited.ping_on(fourth));
  EXPECT_TRUE(kept[0]->closed_by_server());
  EXPECT_TRUE(limited.ping_on(*kept[1]));
  EXPECT_TRUE(limited.ping_on(*kept[2]));
  // The other two have just been used: now the fourth has waited longest.
  vt::ClientSocket fifth(limited.port);
  ASSERT_TRUE(limited.ping_on(fifth));
  EXPECT_TRUE(fourth.closed_by_server());
  EXPECT_TRUE(limited.ping_on(*kept[1]));
}

// Several pages polling at once: the loop threads share the connections out,
// and every reply still goes to the request it answers, in order, whether the
// route answered on the loop or on a route thread.
TEST_F(ServerTest, ManyKeptConnectionsAtOnceAreEachAnsweredInOrder) {
  constexpr int clients = 12;
  constexpr int rounds = 40;
  std::atomic<int> wrong{0};
  std::vector<std::string> first_fault(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto fault = [&](std::string text) {
        if (first_fault[c].empty()) first_fault[c] = std::move(text);
        ++wrong;
      };
      vt::ClientSocket s(port_);
      for (int i = 0; i < rounds; ++i) {
        std::string const body = R"({"c":)" + std::to_string(c) + R"(,"i":)" + std::to_string(i) + "}";
        std::string const echo =
            vt::request("POST", "/api/echo", host() + KEEP + "Content-Type: application/json\r\n", body);
        std::string const jobs = vt::request("GET", "/api/jobs", host() + KEEP);
        // Every third round sends both at once.
        if (i % 3 == 0 ? !s.send_all(echo + jobs) : !s.send_all(echo)) return fault("send failed");
        auto got = vt::parse_reply(s.receive_one().value_or(""));
        if (got.status_line != "HTTP/1.1 200 OK" || got.body != R"({"ok":true,"got":)" + body + "}")
          return fault("echo " + body + ": " + got.status_line + " " + got.body);
        if (i % 3 != 0 && !s.send_all(jobs)) return fault("send failed");
        auto list = vt::parse_reply(s.receive_one().value_or(""));
        if (list.status_line != "HTTP/1.1 200 OK" || list.body.rfind(R"({"ok":true,"version":)", 0) != 0)
          return fault("jobs: " + list.status_line + " " + list.body.substr(0, 80));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int c = 0; c < clients; ++c) EXPECT_EQ(first_fault[c], "") << "client " << c;
}

// Newcomers arriving together still find the cap: past it the connections
// that wait longest go, and those left, however many threads serve them,
// are never more than the cap.
TEST_F(ServerTest, TheCapHoldsWhenManyArriveAtOnce) {
  constexpr std::size_t cap = 4;
  LimitedServer limited(sandbox_.settings(), web_.web, {.max_connections = cap, .idle_seconds = 600});
  constexpr int arrivals = 16;
  std::vector<std::unique_ptr<vt::ClientSocket>> sockets(arrivals);
  std::vector<std::thread> threads;
  for (int i = 0; i < arrivals; ++i) {
    threads.emplace_back([&, i] {
      sockets[i] = std::make_unique<vt::ClientSocket>(limited.port, 120);
      limited.ping_on(*sockets[i]);  // a connection dropped for a newcomer may get no reply
    });
  }
  for (auto& t : threads) t.join();
  // Each one now either answers again or has been let go; the ones that
  // answer are at most the cap.
  std::size_t kept = 0;
  for (auto& s : sockets) {
    if (limited.ping_on(*s)) ++kept;
  }
  EXPECT_GE(kept, 1u);
  EXPECT_LE(kept, cap);
  vt::ClientSocket next(limited.port);
  EXPECT_TRUE(limited.ping_on(next));
}

TEST_F(ServerTest, ShutdownClosesThePortAndRepeatsHarmlessly) {
  EXPECT_EQ(get("/index.html", host()).status, 200);
  served_.server->shutdown();
  served_.server->shutdown();
  EXPECT_THROW(vt::ClientSocket{port_}, std::runtime_error);
}

TEST_F(ServerTest, ChildProcessesInheritNoSocket) {
  // A yt-dlp started by a job must not keep the port (or a connection) open.
  vt::ClientSocket open_connection(port_);
  std::FILE* p = ::popen("ls -l /proc/self/fd/", "r");
  ASSERT_NE(p, nullptr);
  std::string listing;
  char buf[512];
  while (std::fgets(buf, sizeof(buf), p)) listing += buf;
  ::pclose(p);
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

}  // namespace
