// POST /api/subtext: its three replies.
#include "subtitles/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "sub_fixtures.h"

namespace vellomi::subtitles {
namespace {

using namespace test;
using vellomi::testing::Sandbox;
using vellomi::testing::write_file;

// Runs the route's handler on parsed JSON with a lookup function in place of a job list, so no
// server or stored jobs are needed. The lookup maps an id to that job's file paths, and the
// handler reads the text from those files on disk. A known id gets status 200 whether or not text
// was found, with "ok" telling the two apart; an unknown or unusable id gets 404.
TEST(RouteSubtext, ThreeReplies) {
  Sandbox box;
  write_file(box.root() / "가.txt", "\xEF\xBB\xBF가나다");
  // The second job lists a file that is not written, so its id is found but yields no text. That
  // must stay a 200 reply, not a 404.
  std::map<std::string, std::vector<std::string>> const jobs = {
      {"aaaaaaaaaaaa", {(box.root() / "가.txt").string()}},
      {"bbbbbbbbbbbb", {(box.root() / "gone.ko.srt").string()}},
  };
  std::vector<std::string> asked;
  SubtextLookup lookup = [&](std::string const& id) -> std::optional<std::vector<std::string>> {
    // Recorded before the search, so an id that matches no job is logged too; the last check
    // relies on this.
    asked.push_back(id);
    auto it = jobs.find(id);
    if (it == jobs.end()) return std::nullopt;
    return it->second;
  };

  auto found = route_subtext_with(lookup, Json{{"id", "aaaaaaaaaaaa"}});
  EXPECT_EQ(found.status, 200);
  // The file holds a three-byte BOM and nine bytes of UTF-8. The BOM must be gone from the text,
  // and "chars" counts the three characters, not bytes.
  EXPECT_EQ(found.body, (Json{{"ok", true}, {"text", "가나다"}, {"chars", 3}}));

  auto empty = route_subtext_with(lookup, Json{{"id", "bbbbbbbbbbbb"}});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, (Json{{"ok", false}, {"error", "복사할 자막 글이 없습니다."}}));

  // An unknown id, no id, a number and an empty string all get the same reply. Only the first is a
  // lookup miss; the others are turned down earlier.
  for (Json const& body :
       {Json{{"id", "000000000000"}}, Json::object(), Json{{"id", 5}}, Json{{"id", ""}}}) {
    auto missing = route_subtext_with(lookup, body);
    EXPECT_EQ(missing.status, 404) << body;
    EXPECT_EQ(missing.body, (Json{{"ok", false}, {"error", "그 항목을 찾을 수 없습니다."}}));
  }
  // A body without a usable id never reaches the job list.
  EXPECT_EQ(asked, (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb", "000000000000"}));
}

}  // namespace
}  // namespace vellomi::subtitles
