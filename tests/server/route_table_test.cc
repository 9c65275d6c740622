// The API core without sockets: dispatch, the failure envelope, the route
// index, and the pieces of the request handler.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "core/errors.h"
#include "server/handler.h"
#include "server/program_context.h"
#include "server/route_table.h"
#include "server/static_files.h"
#include "support/sandbox.h"

namespace {

using vellomi::Json;
using vellomi::RouteReply;
using vellomi::server::RouteTable;

// Checks route dispatch and request handling as plain function calls. Route tables are filled with
// small lambdas, or taken from a ProgramContext built on a sandbox's settings, and their JSON
// replies are compared. The handler tests cover the pieces a request passes through: host, media
// type, path, query and body, and the admission that judges a request by its head alone. The last
// test maps file names to media types.
TEST(RouteTable, UnknownPathsAnswerNotFound) {
  RouteTable table;
  table.add("POST", "/api/x", [](Json const&) { return vellomi::reply_ok(); });
  // Method and path must match exactly: a wrong method, a trailing slash, another letter case and
  // an attached query each miss. Dispatch does not cut the query off, so its caller has to.
  for (auto const& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/x"}, {"POST", "/api/x/"}, {"POST", "/api/X"}, {"POST", "/api/x?y=1"}}) {
    RouteReply r = table.dispatch(method, path, Json::object());
    EXPECT_EQ(r.status, 404) << method << " " << path;
    EXPECT_EQ(r.body, (Json{{"ok", false}, {"error", "not found"}}));
  }
  EXPECT_EQ(table.dispatch("POST", "/api/x", Json::object()).body, (Json{{"ok", true}}));
}

// A throwing route still answers with status 200; the failure shows only in `ok` and `error`. The
// error text is a type name and the message, so ValueError("빈 주소") gives "ValueError: 빈 주소". A
// thrown value that is no exception, such as 42, gets a fixed text instead.
TEST(RouteTable, FailureInsideARouteBecomesTheEnvelope) {
  struct Case {
    std::function<void(Json const&)> fail;
    std::string error;
  };
  std::vector<Case> cases = {
      {[](Json const&) { throw vellomi::ValueError("빈 주소"); }, "ValueError: 빈 주소"},
      {[](Json const&) { throw vellomi::OSError("disk gone"); }, "OSError: disk gone"},
      {[](Json const&) { throw std::runtime_error("plain"); }, "RuntimeError: plain"},
      {[](Json const&) { throw 42; }, "RuntimeError: unknown failure"},
  };
  for (auto const& c : cases) {
    RouteTable table;
    table.add("POST", "/api/f", [&c](Json const& body) -> RouteReply {
      c.fail(body);
      return vellomi::reply_ok();
    });
    RouteReply r = table.dispatch("POST", "/api/f", Json::object());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, (Json{{"ok", false}, {"error", c.error}}));
  }
  // A body that is JSON but not an object reaches the route; reading a member of it fails there.
  RouteTable table;
  table.add("POST", "/api/read", [](Json const& body) { return vellomi::reply_ok({{"n", body.at("urls")}}); });
  RouteReply r = table.dispatch("POST", "/api/read", Json::array({1, 2}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["ok"], false);
  // rfind with position 0 can only match at the start, which makes this a prefix check; the rest
  // of the message is left open.
  EXPECT_EQ(r.body["error"].get<std::string>().rfind("TypeError: ", 0), 0u) << r.body.dump();
}

// The second add for the same method and path wins, so the reply carries 2 and no error is raised
// for the duplicate.
TEST(RouteTable, AddReplacesTheRouteOfThatPath) {
  RouteTable table;
  table.add("GET", "/api/a", [](Json const&) { return vellomi::reply_ok({{"v", 1}}); });
  table.add("GET", "/api/a", [](Json const&) { return vellomi::reply_ok({{"v", 2}}); });
  EXPECT_EQ(table.dispatch("GET", "/api/a", Json::object()).body["v"], 2);
}

// What may answer on the server's own thread: a route marked to run at once,
// or one whose `now` gives its reply; a pool route, an unknown path and a
// `now` with nothing at hand leave it to the pool, where `fn` answers.
TEST(RouteTable, AtOnceOnlyWhatIsAtHand) {
  RouteTable table;
  auto fn = [](Json const&) { return vellomi::reply_ok({{"from", "pool"}}); };
  table.add("GET", "/api/pool", fn);
  table.add("GET", "/api/once", [](Json const&) { return vellomi::reply_ok({{"from", "once"}}); },
            RouteTable::Pace::at_once);
  table.add("GET", "/api/now", fn,
            [](Json const& body) -> std::optional<RouteReply> {
              if (!body.contains("ready")) return std::nullopt;
              return vellomi::reply_ok({{"from", "now"}});
            });
  // A `now` that throws counts as having answered: the failure envelope comes back at once instead
  // of the request going to the pool.
  table.add("GET", "/api/broken", fn, [](Json const&) -> std::optional<RouteReply> {
    throw vellomi::ValueError("깨짐");
  });
  struct Case {
    std::string path;
    Json body;
    // nullopt means that dispatch_at_once gives no reply at all. An unknown path is such a case
    // too: the 404 comes from dispatch, not from here.
    std::optional<Json> at_once;
  } const cases[] = {
      {"/api/pool", Json::object(), std::nullopt},
      {"/api/missing", Json::object(), std::nullopt},
      {"/api/once", Json::object(), Json{{"ok", true}, {"from", "once"}}},
      {"/api/now", Json{{"ready", "1"}}, Json{{"ok", true}, {"from", "now"}}},
      {"/api/now", Json::object(), std::nullopt},
      {"/api/broken", Json::object(), Json{{"ok", false}, {"error", "ValueError: 깨짐"}}},
  };
  for (auto const& c : cases) {
    auto r = table.dispatch_at_once("GET", c.path, c.body);
    // Has to be an ASSERT: once both sides agree on having a value, the check below may
    // dereference the expected one whenever there is a reply.
    ASSERT_EQ(r.has_value(), c.at_once.has_value()) << c.path << " " << c.body.dump();
    if (r) EXPECT_EQ(r->body, *c.at_once) << c.path;
  }
  // The pool still runs the route's own function.
  EXPECT_EQ(table.dispatch("GET", "/api/now", Json::object()).body["from"], "pool");
}

// Routes are looked up by method and path together: /api/config is there for GET and POST,
// /api/tools for GET but not for POST.
TEST(RouteIndex, OnlyBuiltRoutesAreRegistered) {
  vellomi::testing::Sandbox sandbox;
  vellomi::server::ProgramContext program{sandbox.settings()};
  RouteTable table = program.routes();
  EXPECT_TRUE(table.has("GET", "/api/config"));
  EXPECT_TRUE(table.has("GET", "/api/tools"));
  EXPECT_TRUE(table.has("POST", "/api/config"));
  for (auto path : {"/api/download", "/api/cancel", "/api/remove", "/api/clear", "/api/subtext"})
    EXPECT_TRUE(table.has("POST", path)) << path;
  EXPECT_TRUE(table.has("GET", "/api/jobs"));
  EXPECT_TRUE(table.has("GET", "/api/check-update"));
  EXPECT_TRUE(table.has("POST", "/api/update-engine"));
  EXPECT_TRUE(table.has("POST", "/api/install-ffmpeg"));
  EXPECT_TRUE(table.has("POST", "/api/install-ytdlp"));
  EXPECT_FALSE(table.has("GET", "/api/update-engine"));
  // The window routes belong to the program with the window, not to the index.
  EXPECT_FALSE(table.has("POST", "/api/fit"));
  EXPECT_TRUE(table.has("POST", "/api/info"));
  EXPECT_FALSE(table.has("POST", "/api/tools"));
  EXPECT_FALSE(table.has("GET", "/api/config/"));
}

// "동시에 받기" saved through the settings route reaches the job manager at
// once; a save without it, or one that is refused, leaves the number alone.
TEST(RouteIndex, SavedConcurrencyTakesEffectAtOnce) {
  vellomi::testing::Sandbox sandbox;
  vellomi::server::ProgramContext program{sandbox.settings()};
  RouteTable table = program.routes();
  EXPECT_EQ(table.dispatch("POST", "/api/config", Json{{"concurrency", 5}}).status, 200);
  EXPECT_EQ(program.manager().slots(), 5);
  EXPECT_EQ(table.dispatch("POST", "/api/config", Json{{"quality", "720"}}).status, 200);
  EXPECT_EQ(program.manager().slots(), 5);
  // The concurrency of 1 is valid by itself, but the relative outdir gets the whole save refused,
  // so the manager stays at 5. A save must not take effect in part.
  EXPECT_EQ(table.dispatch("POST", "/api/config", Json{{"concurrency", 1}, {"outdir", "relative"}}).status, 400);
  EXPECT_EQ(program.manager().slots(), 5);
  // The same number without the bad folder is accepted, which shows that outdir caused the refusal
  // above.
  EXPECT_EQ(table.dispatch("POST", "/api/config", Json{{"concurrency", 1}}).status, 200);
  EXPECT_EQ(program.manager().slots(), 1);
}

// A bracketed IPv6 address loses its brackets and port, so "[::1]:8777" gives "::1", but "[::1]x"
// comes back whole because no port follows the bracket. Without brackets the text ends at the
// first colon: "a:b:c" gives "a" and a bare "::1" gives nothing. Letter case is kept, so a caller
// that compares hosts has to deal with it.
TEST(Handler, HostWithoutPort) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"localhost", "localhost"},   {"localhost:8777", "localhost"}, {"127.0.0.1:1", "127.0.0.1"},
      {"[::1]", "::1"},             {"[::1]:8777", "::1"},           {"[::1]x", "[::1]x"},
      {"::1", ""},                  {"", ""},                        {"LOCALHOST", "LOCALHOST"},
      {"a:b:c", "a"},
  };
  for (auto const& [in, out] : cases) EXPECT_EQ(vellomi::server::host_without_port(in), out) << in;
}

// Only the part before the first semicolon counts, trimmed, without regard to case and compared
// whole. JSON named in a parameter therefore does not pass, nor does a longer type that merely
// begins with "application/json".
TEST(Handler, JsonContentTypeEssence) {
  std::vector<std::pair<std::string, bool>> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON;charset=UTF-8", true},
      {" application/json ", true},
      {"text/plain; application/json", false},
      {"text/plain;charset=application/json", false},
      {"application/jsonp", false},
      {"application/json-patch+json", false},
      {"application/x-www-form-urlencoded", false},
      {"", false},
  };
  for (auto const& [in, ok] : cases) EXPECT_EQ(vellomi::server::is_json_content_type(in), ok) << in;
}

// The target is cut at the first "?" or "#" and percent escapes stay undecoded, so
// "/a%2e%2e/b?x#y" gives "/a%2e%2e/b". A target that starts with "?" leaves an empty path.
TEST(Handler, PathPartKeepsEncodingsAndDropsQuery) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html?v=2", "/index.html"}, {"/a%2e%2e/b?x#y", "/a%2e%2e/b"}, {"/a#frag", "/a"},
      {"?v=1", ""},                       {"/", "/"},
  };
  for (auto const& [in, out] : cases) EXPECT_EQ(vellomi::server::path_part(in), out) << in;
}

// The first of two equal names wins, so since=5&since=6 keeps "5". "+" and "%20" both become a
// space, a name without "=" gets an empty value, and a pair without a name is dropped. "%ff"
// decodes to bytes that are not UTF-8, which drops that pair alone, while malformed escapes such
// as "%4" and "%zz" stay as written. Whatever follows "#" is ignored.
TEST(Handler, QueryRecordOfTheTarget) {
  std::vector<std::pair<std::string, Json>> cases = {
      {"/api/jobs", Json::object()},
      {"/api/jobs?", Json::object()},
      {"/api/jobs?since=5", Json{{"since", "5"}}},
      {"/api/jobs?since=5&since=6", Json{{"since", "5"}}},
      {"/api/jobs?a=x%20y+z&b&=c&&d=%ED%95%9C", Json{{"a", "x y z"}, {"b", ""}, {"d", "한"}}},
      {"/api/jobs?bad=%ff&ok=1", Json{{"ok", "1"}}},
      {"/api/jobs?broken=%4&x=%zz", Json{{"broken", "%4"}, {"x", "%zz"}}},
      {"/api/jobs?a=1#frag=2", Json{{"a", "1"}}},
  };
  for (auto const& [target, record] : cases) EXPECT_EQ(vellomi::server::query_record(target), record) << target;
}

// An absent, zero, negative or not wholly numeric length yields an empty object without calling
// the reader. With a usable length, a failed read, bytes that are not UTF-8 and text that is not
// JSON also end as an empty object, not as an error. Valid JSON of another kind, such as [1,2] or
// null, passes through unchanged.
TEST(Handler, BodyRecordRules) {
  struct Case {
    std::optional<std::string> length;
    std::optional<std::string> bytes;  // what the reader gives
    Json expected;
    bool reads;  // whether the body may be read at all
  };
  // Lengths count bytes, not characters: the two Hangul syllables take three bytes each in UTF-8,
  // which with the eight ASCII characters makes 14.
  std::vector<Case> cases = {
      {"14", R"({"a":"한글"})", Json{{"a", "한글"}}, true},
      {"5", "[1,2]", Json::array({1, 2}), true},
      {"4", "null", Json(nullptr), true},
      {std::nullopt, "{}", Json::object(), false},
      {"0", "{}", Json::object(), false},
      {"-5", "[1,2]", Json::object(), false},
      {"abc", "{}", Json::object(), false},
      {"5x", "[1,2]", Json::object(), false},
      {"5", std::nullopt, Json::object(), true},         // reading failed
      {"5", "[1,", Json::object(), true},                // fewer bytes than announced
      {"3", "\"\xff\"", Json::object(), true},           // not UTF-8
      {"5", "{a:1}", Json::object(), true},              // not JSON
  };
  for (auto const& c : cases) {
    bool read = false;
    // The reader notes that it was called, so a case can tell an empty object made without reading
    // from one made after a bad read.
    Json got = vellomi::server::read_body_record(c.length, [&]() {
      read = true;
      return c.bytes;
    });
    EXPECT_EQ(got, c.expected) << c.length.value_or("(none)");
    if (!c.reads) {
      EXPECT_FALSE(read) << c.length.value_or("(none)");
    }
  }
}

// Each refusal case passes the checks before the one it is meant to fail, so the status shows
// which check spoke first: 501 for the method, 403 for host and token, 400 for the media type, 411
// for a chunked body, 413 for the size.
TEST(Handler, AdmissionOrderAndBodySize) {
  using vellomi::server::Handler;
  // The route table is empty, yet /api/x can be admitted: admission does not ask whether a route
  // exists. The port and token given here are the ones that the `host` and `token` headers below
  // carry.
  Handler handler(vellomi::server::RouteTable{}, "/nonexistent", 8777, "secret");
  // One byte over the limit is the smallest length refused, and the limit itself is still
  // admitted. A length too large for 64 bits also has to end as 413 rather than wrap to a small
  // number.
  std::string const big = std::to_string(vellomi::server::MAX_BODY_BYTES + 1);
  std::string const max = std::to_string(vellomi::server::MAX_BODY_BYTES);
  struct Case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;               // 0: admitted
    std::uint64_t body = 0;   // bytes to read when admitted
  };
  std::pair<std::string, std::string> const host{"Host", "127.0.0.1:8777"}, token{"X-Vellomi-Token", "secret"},
      json{"Content-Type", "application/json"};
  std::vector<Case> const cases = {
      {"PUT", "/api/x", {}, 501},                                 // the method first, before the guard
      {"GET", "/api/x", {{"Host", "evil.example"}, token}, 403},  // then the guard
      {"GET", "/api/x", {host}, 403},                             // then the token
      {"GET", "/api/x", {host, {"x-vellomi-token", "secret"}}, 0},  // a header name has no case
      {"GET", "/index.html", {host}, 0},                          // static files need none
      {"POST", "/api/x", {host, token}, 400},                     // then the media type
      {"POST", "/api/x", {host, token, json, {"Transfer-Encoding", "chunked"}}, 411},
      {"POST", "/api/x", {host, token, json, {"Content-Length", big}}, 413},
      {"POST", "/api/x", {host, token, json, {"Content-Length", "99999999999999999999999"}}, 413},
      {"POST", "/api/x", {host, token, json, {"Content-Length", max}}, 0, vellomi::server::MAX_BODY_BYTES},
      {"POST", "/api/x", {host, token, json, {"Content-Length", "2"}}, 0, 2},
      {"POST", "/api/x", {host, token, json}, 0, 0},
  };
  for (auto const& c : cases) {
    vellomi::server::RequestHead head{c.method, c.target, c.headers};
    auto admission = handler.admit(head);
    // A refusal carries its status and an admitted request has none; mapping that to 0 lets one
    // column of the table cover both.
    EXPECT_EQ(admission.refusal ? admission.refusal->status : 0, c.status) << c.method << " " << c.target;
    if (!admission.refusal) {
      EXPECT_EQ(admission.body_bytes, c.body) << c.method << " " << c.target;
    }
  }
}

// The charset is added to the text types but not to JSON, SVG, images or fonts. Extensions match
// in any letter case, so "APP.JS" counts as a script, and an unknown or absent extension falls
// back to application/octet-stream.
TEST(StaticFiles, MediaTypesWithCharsetRule) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"APP.JS", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"data.json", "application/json"},
      {"logo.png", "image/png"},
      {"icon.svg", "image/svg+xml"},
      {"font.woff2", "font/woff2"},
      {"blob.bin", "application/octet-stream"},
      {"README", "application/octet-stream"},
  };
  for (auto const& [name, type] : cases) EXPECT_EQ(vellomi::server::content_type_for(name), type) << name;
}

}  // namespace
