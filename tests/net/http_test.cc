// The one HTTP client against local servers: caps, the deadline, stop
// requests, redirects and downloads into a file.
#include "net/http.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stop_token>
#include <thread>

#include "net/digest.h"
#include "support/gzip_body.h"
#include "support/digest.h"
#include "support/held_reply.h"
#include "support/local_server.h"
#include "support/sandbox.h"

namespace vellomi::net {
namespace {

namespace fs = std::filesystem;
using testing::HeldReply;
using testing::LocalServer;
using testing::Request;
using testing::Response;
using namespace std::chrono_literals;

net::Request request_for(std::string const& url) {
  net::Request r;
  r.url = url;
  r.limits = {5s, 30s, 60s};
  return r;
}

// The fault a call ended with, or nullopt when it went through.
template <class F>
std::optional<Fault> fault_of(F&& call) {
  try {
    call();
    return std::nullopt;
  } catch (NetError const& e) {
    return e.fault();
  }
}

class Http : public ::testing::Test {
 public:
  testing::Sandbox box_;
  LocalServer server_;
};

TEST_F(Http, RepliesComeWithTheirStatusAndBody) {
  server_.on("/ok", [](Request const& r) { return Response::text("hello " + r.header("user-agent")); });
  server_.on("/missing", [](Request const&) { return Response::json(R"({"message":"no"})", 404); });
  Reply ok = get(request_for(server_.url("/ok")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello vellomi/4.5.2");
  // An error status is a reply, with its body for the reason.
  Reply missing = get(request_for(server_.url("/missing")));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"message":"no"})");
}

TEST_F(Http, RepliesPastTheCapAreRefused) {
  // The plain one announces its length and is refused before it comes; the
  // gzip one is small on the wire and counted as it inflates.
  std::string const plain(MAX_REPLY_BYTES + 1, 'x');
  std::string const bomb = testing::gzip_of_zeros(std::size_t{256} << 20);
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  server_.on("/plain", [&](Request const&) { return Response::text(plain); });
  server_.on("/bomb", [&](Request const&) {
    Response r = Response::text(bomb);
    r.headers.push_back({"Content-Encoding", "gzip"});
    return r;
  });
  server_.on("/fits", [&](Request const&) { return Response::text(std::string(MAX_REPLY_BYTES, 'y')); });
  for (char const* path : {"/plain", "/bomb"})
    EXPECT_EQ(fault_of([&] { get(request_for(server_.url(path))); }), Fault::too_large) << path;
  EXPECT_EQ(get(request_for(server_.url("/fits"))).body.size(), MAX_REPLY_BYTES);
  // A smaller cap of the caller's own.
  EXPECT_EQ(fault_of([&] { get(request_for(server_.url("/fits")), 1000); }), Fault::too_large);
}

TEST_F(Http, ADrippingReplyEndsAtTheDeadline) {
  // A byte every tenth of a second passes any read time-out; only the
  // whole request's deadline ends it.
  server_.on("/drip", [](Request const&) { return Response::text(std::string(100000, 'd')); });
  server_.throttle("/drip", 2);
  net::Request r = request_for(server_.url("/drip"));
  r.limits = {5s, 30s, 1500ms};
  EXPECT_EQ(fault_of([&] { get(r); }), Fault::deadline);
}

TEST_F(Http, AStopEndsARequestThatWaitsForItsReply) {
  HeldReply held;
  server_.on("/held", held.handler());
  struct Case {
    char const* name;
    bool by_token;
  };
  for (auto const& c : {Case{"stop token", true}, Case{"stop callback", false}}) {
    std::stop_source source;
    std::atomic<bool> flag{false};
    net::Request r = request_for(server_.url("/held"));
    r.limits = {5s, std::chrono::minutes(10), std::chrono::minutes(10)};
    if (c.by_token) r.stop = source.get_token();
    else r.stop_when = [&flag] { return flag.load(); };
    auto result = std::async(std::launch::async, [&] { return fault_of([&] { get(r); }); });
    ASSERT_TRUE(held.wait_for_request()) << c.name;
    if (c.by_token) source.request_stop();
    else flag = true;
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << c.name;
    EXPECT_EQ(result.get(), Fault::stopped) << c.name;
  }
}

TEST_F(Http, NoServerIsAConnectionFault) {
  LocalServer gone;
  std::string url = gone.url("/x");
  gone.stop();
  EXPECT_EQ(fault_of([&] { get(request_for(url)); }), Fault::connection);
}

TEST_F(Http, RedirectsAreFollowedOnlyWhenAllowed) {
  server_.on("/from", [&](Request const&) {
    Response r = Response::text("moved", 302);
    r.headers.push_back({"Location", "/to"});
    return r;
  });
  server_.on("/to", [](Request const&) { return Response::text("arrived"); });
  net::Request r = request_for(server_.url("/from"));
  Reply held_back = get(r);
  EXPECT_EQ(held_back.status, 302);
  EXPECT_EQ(held_back.redirect_url, server_.url("/to"));
  r.max_redirects = 3;
  EXPECT_EQ(get(r).body, "arrived");
}

TEST_F(Http, DownloadsGoIntoTheFile) {
  std::string const body(3'000'000, 'f');
  server_.on("/file", [&](Request const&) { return Response::text(body); });
  server_.on("/gone", [](Request const&) { return Response::text("gone for good", 410); });
  fs::path dest = box_.root() / "got.bin";
  std::uint64_t seen = 0, announced = 0;
  Reply reply = get_to_file(request_for(server_.url("/file")), dest, [&](std::string_view piece, std::uint64_t total) {
    seen += piece.size();
    announced = total;
  });
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.written, body.size());
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(seen, body.size());
  EXPECT_EQ(announced, body.size());
  EXPECT_EQ(sha256_file(dest), testing::sha256_hex(body));
  // An error's body stays out of the file.
  Reply gone = get_to_file(request_for(server_.url("/gone")), dest);
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.body, "gone for good");
  EXPECT_EQ(fs::file_size(dest), 0u);
  // Past its cap, a download ends.
  EXPECT_EQ(fault_of([&] { get_to_file(request_for(server_.url("/file")), dest, {}, 1'000'000); }), Fault::too_large);
}

TEST_F(Http, AChunkReceiverThatThrowsEndsTheDownload) {
  server_.on("/file", [](Request const&) { return Response::text(std::string(3'000'000, 'f')); });
  int calls = 0;
  try {
    get_to_file(request_for(server_.url("/file")), box_.root() / "x", [&](std::string_view, std::uint64_t) {
      if (++calls == 2) throw std::runtime_error("enough");
    });
    FAIL() << "no failure";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "enough");
  }
  EXPECT_EQ(calls, 2);
}

TEST(Sha256, DigestOfPiecesIsTheDigestOfTheWhole) {
  Sha256 d;
  d.update("ab");
  d.update("c");
  EXPECT_EQ(d.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  testing::Sandbox box;
  fs::path empty = box.root() / "empty";
  testing::write_file(empty, "");
  EXPECT_EQ(sha256_file(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_THROW(sha256_file(box.root() / "none"), OSError);
}

}  // namespace
}  // namespace vellomi::net
