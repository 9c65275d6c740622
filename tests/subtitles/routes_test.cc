// POST /api/subtext: its three replies.
#include "subtitles/routes.h"

#include <gtest/gtest.h>

#include "sub_fixtures.h"

namespace vellomi::subtitles {
namespace {

using namespace test;
using vellomi::testing::Sandbox;
using vellomi::testing::write_file;

TEST(RouteSubtext, ThreeReplies) {
  Sandbox box;
  auto with_text = make_job("video_subs");
  write_file(box.root() / "가.txt", "\xEF\xBB\xBF가나다");
  with_text->files = {(box.root() / "가.txt").string()};
  auto without = make_job("video");
  without->files = {(box.root() / "gone.ko.srt").string()};
  JobLookup lookup = [&](std::string const& id) -> std::shared_ptr<jobs::Job> {
    for (auto const& j : {with_text, without})
      if (j->id == id) return j;
    return nullptr;
  };

  auto found = route_subtext_with(lookup, Json{{"id", with_text->id}});
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, (Json{{"ok", true}, {"text", "가나다"}, {"chars", 3}}));

  auto empty = route_subtext_with(lookup, Json{{"id", without->id}});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, (Json{{"ok", false}, {"error", "복사할 자막 글이 없습니다."}}));

  for (Json const& body :
       {Json{{"id", "000000000000"}}, Json::object(), Json{{"id", 5}}, Json{{"id", ""}}}) {
    auto missing = route_subtext_with(lookup, body);
    EXPECT_EQ(missing.status, 404) << body;
    EXPECT_EQ(missing.body, (Json{{"ok", false}, {"error", "그 항목을 찾을 수 없습니다."}}));
  }
}

}  // namespace
}  // namespace vellomi::subtitles
