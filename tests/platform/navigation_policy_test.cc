#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/navigation_policy.h"

namespace vellomi::platform {
namespace {

TEST(NavigationPolicy, OriginOfAnAddress) {
  std::pair<char const*, char const*> const cases[] = {
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/#t=abc", "http://127.0.0.1:8123"},
      {"HTTP://127.0.0.1:8123/index.html?x=1", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:08123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1/", "http://127.0.0.1:80"},
      {"https://www.YouTube.com/watch?v=abc", "https://www.youtube.com:443"},
      {"https://[::1]:9000/x", "https://[::1]:9000"},
      {"http://127.0.0.1:8123@elsewhere.example/", "http://elsewhere.example:80"},
      {"http://user:pw@127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123\\@elsewhere.example/", "http://127.0.0.1:8123"},
      {"file:///home/user/video.mp4", ""},
      {"data:text/html,<b>x</b>", ""},
      {"about:blank", ""},
      {"javascript:alert(1)", ""},
      {"http:127.0.0.1:8123/", ""},
      {"http://:8123/", ""},
      {"http://127.0.0.1:99999/", ""},
      {"http://127.0.0.1:12ab/", ""},
      {"http://[::1/", ""},
      {"", ""},
  };
  for (auto const& [address, origin] : cases) EXPECT_EQ(origin_of(address), origin) << address;
}

TEST(NavigationPolicy, OnlyTheAppsOwnPageStays) {
  using enum NavigationChoice;
  std::string const app = "http://127.0.0.1:8123/#t=token";
  struct Case {
    char const* target;
    bool user;
    NavigationChoice want;
  };
  Case const cases[] = {
      {"http://127.0.0.1:8123/", false, stay},
      {"http://127.0.0.1:8123/설명서.html", true, stay},
      {"http://127.0.0.1:8123/?after=1#x", false, stay},
      {"http://localhost:8123/", false, refuse},
      {"http://127.0.0.1:1/elsewhere", false, refuse},
      {"http://127.0.0.1:1/elsewhere", true, open_outside},
      {"https://127.0.0.1:8123/", false, refuse},
      {"https://www.youtube.com/watch?v=abc", true, open_outside},
      {"https://www.youtube.com/watch?v=abc", false, refuse},
      {"file:///home/user/video.mp4", true, refuse},
      {"file:///home/user/video.mp4", false, refuse},
      {"data:text/html,<b>x</b>", true, refuse},
      {"about:blank", false, refuse},
      {"javascript:alert(1)", true, refuse},
      {"mailto:someone@example.com", true, refuse},
      {"", false, refuse},
  };
  for (auto const& c : cases) EXPECT_EQ(decide_navigation(app, c.target, c.user), c.want) << c.target << " " << c.user;
  // Without an app page nothing counts as its own.
  EXPECT_EQ(decide_navigation("", "http://127.0.0.1:8123/", false), refuse);
  EXPECT_EQ(decide_navigation("about:blank", "about:blank", false), refuse);
}

TEST(NavigationPolicy, WindowTitleTakesOnlyTitlesThatNameTheProgram) {
  std::pair<char const*, char const*> const cases[] = {
      {"42% · Vellomi v4.5.2", "42% · Vellomi v4.5.2"},
      {"Vellomi v4.5.2", "Vellomi v4.5.2"},
      {"", "Vellomi v4.5.2"},
      {"Vellomi", "Vellomi v4.5.2"},
      {"다른 곳", "Vellomi v4.5.2"},
  };
  for (auto const& [page, window] : cases) EXPECT_EQ(window_title_for("Vellomi v4.5.2", page), window) << page;
  EXPECT_EQ(window_title_for("", "아무 제목"), "");
}

TEST(NavigationPolicy, ContextMenuHoldsOnlyEditsInKorean) {
  using enum EditAction;
  std::vector<MenuEntry> const editing = {{cut, "잘라내기"}, {copy, "복사"}, {paste, "붙여넣기"}, {select_all, "모두 선택"}};
  EXPECT_EQ(context_menu_entries(true, false), editing);
  EXPECT_EQ(context_menu_entries(true, true), editing);
  EXPECT_EQ(context_menu_entries(false, true), (std::vector<MenuEntry>{{copy, "복사"}}));
  EXPECT_TRUE(context_menu_entries(false, false).empty());
}

}  // namespace
}  // namespace vellomi::platform
