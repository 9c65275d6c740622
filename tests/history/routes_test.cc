// The history routes as plain functions: what they take from a request
// and what they answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/routes.h"
#include "support/sandbox.h"

namespace vellomi::history {
namespace {

// Calls the route functions directly with a JSON body and a History, without a server, and checks
// the reply's status and fields. The fixture opens a fresh history in a sandbox for each test, and
// fill() loads it with numbered entries when a test needs many. The last test passes its own queue
// function in place of a job manager, which shows what the route asks for without downloading
// anything.
struct Routes : ::testing::Test {
  testing::Sandbox box;
  History h{box.root() / HISTORY_FILE_NAME, box.settings().notices()};

  // import_once() takes entries only once, so a second call in the same test would add nothing.
  void fill(int n) {
    std::vector<Entry> entries;
    for (int i = 0; i < n; ++i)
      entries.push_back(Entry{.title = "영상 " + std::to_string(i), .url = "https://e.com/" + std::to_string(i),
                              .ended_at = 100.0 + i, .outcome = "done"});
    h.import_once(entries);
  }
};

TEST_F(Routes, LimitIsFiftyByDefaultAndAtMostFiveHundred) {
  // 600 entries are more than the cap of 500, so the cap shows in the size of the reply.
  fill(600);
  // A limit counts as a number or as digits. Above 500 it becomes 500 and 0 becomes 1, while a
  // negative, unreadable or overflowing one falls back to 50.
  struct Case {
    Json body;
    std::size_t expected;
  } const cases[] = {
      {Json::object(), 50},
      {{{"limit", "3"}}, 3},  // as a query gives it
      {{{"limit", 7}}, 7},
      {{{"limit", "1000"}}, 500},
      {{{"limit", "0"}}, 1},
      {{{"limit", "-5"}}, 50},
      {{{"limit", "abc"}}, 50},
      {{{"limit", "99999999999999999999999"}}, 50},
      {{{"limit", "2"}, {"q", "영상 59"}}, 2},  // "영상 59" and "영상 599"…
      {{{"q", 5}}, 50},                       // a text that is no text: no filter
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto reply = route_history(h, c.body);
    ASSERT_EQ(reply.body["ok"], true);
    EXPECT_EQ(reply.body["items"].size(), c.expected);
  }
  auto first = route_history(h, Json::object()).body["items"][0];
  EXPECT_EQ(first["title"], "영상 599") << "newest first";
  EXPECT_EQ(first["url"], "https://e.com/599");
  // Entry 599 ended at 100 + 599.
  EXPECT_EQ(first["ended_at"], 699.0);
  EXPECT_EQ(first["outcome"], "done");
  EXPECT_EQ(first["files"], Json::array());
  // "영상 59" itself and "영상 590" to "영상 599" make 11.
  EXPECT_EQ(route_history(h, {{"q", "영상 59"}}).body["items"].size(), 11u);
}

TEST_F(Routes, RemoveTakesTheIdAsNumberOrDigits) {
  fill(3);
  auto items = route_history(h, Json::object()).body["items"];
  std::int64_t newest = items[0]["id"], middle = items[1]["id"];
  EXPECT_EQ(route_remove(h, {{"id", newest}}).status, 200);
  EXPECT_EQ(route_remove(h, {{"id", std::to_string(middle)}}).status, 200);
  // An id already removed, a text without digits, a null, a missing id and a body that is no
  // object all get the same answer.
  for (Json const& body : {Json{{"id", newest}}, Json{{"id", "x"}}, Json{{"id", nullptr}}, Json::object(), Json(3)}) {
    auto reply = route_remove(h, body);
    EXPECT_EQ(reply.status, 404) << body.dump();
    EXPECT_EQ(reply.body["error"], UNKNOWN_ENTRY_TEXT);
  }
  // Of three entries two were removed, so the five refused requests took nothing.
  EXPECT_EQ(h.count(), 1);
  EXPECT_EQ(route_clear(h, Json::object()).body["ok"], true);
  EXPECT_EQ(h.count(), 0);
}

TEST_F(Routes, AgainQueuesTheEntrysAddressAndSaysWhenItWasReceived) {
  auto done_id = h.add(Entry{.title = "받은 것", .url = "https://e.com/done", .outcome = "done"});
  auto failed_id = h.add(Entry{.title = "실패한 것", .url = "https://e.com/failed", .outcome = "error"});
  std::vector<std::string> queued;
  // The job ids count the calls, so "job-2" below also proves that each request queued once.
  QueueFn queue = [&](std::string const& url) {
    queued.push_back(url);
    return "job-" + std::to_string(queued.size());
  };
  auto reply = route_again(h, queue, {{"id", done_id}});
  EXPECT_EQ(reply.body["id"], "job-1");
  EXPECT_EQ(reply.body["received"], true);
  reply = route_again(h, queue, {{"id", failed_id}});
  EXPECT_EQ(reply.body["id"], "job-2");
  EXPECT_EQ(reply.body["received"], false);
  EXPECT_EQ(route_again(h, queue, {{"id", 4242}}).status, 404);
  // Only two addresses were queued: the unknown id was refused before the queue was called.
  EXPECT_EQ(queued, (std::vector<std::string>{"https://e.com/done", "https://e.com/failed"}));

  // The number 7 is passed over without an error, and the failed and the new address are left out
  // of the answer.
  auto seen = route_seen(h, {{"urls", {"https://e.com/done", "https://e.com/failed", 7, "https://e.com/new"}}});
  EXPECT_EQ(seen.body["seen"], Json::array({"https://e.com/done"}));
  EXPECT_EQ(seen.body["text"], RECEIVED_TEXT);
  EXPECT_EQ(route_seen(h, Json::object()).body["seen"], Json::array());
}

}  // namespace
}  // namespace vellomi::history
