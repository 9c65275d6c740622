/*
 * Checks how fetch picks between the Data API and the yt-dlp collector, and which warning each
 * choice leaves behind. A sandbox case points the services at a fake API server and installs a
 * fake collector. The tests queue API replies, call run, then compare the chosen source, the
 * warning and the traces left by both fakes. Replies must be queued before run, because the fetch
 * happens inside it.
 */
#include <gtest/gtest.h>

#include "comments/fetch.h"
#include "comments_fixture.h"
#include "fake_data_api.h"
#include "tools/child.h"

namespace vellomi::comments {
namespace {

namespace fs = std::filesystem;
using testing::api_comment;
using testing::api_page;
using testing::api_thread;
using testing::api_video;
using testing::FakeDataApi;
using testing::yt_comment;

// The fake collector stands in for yt-dlp (the real one cannot reach
// YouTube): it hands over an information file of two comments.
struct FetchCase : testing::CommentSandbox {
  FetchCase() {
    set_services({{"data_api_base", api.base()}});
    // The collector reports a count of 2 and delivers two rows, so a fallback under the default
    // limit of 500 adds no shortfall note.
    Json info = {{"id", "dQw4w9WgXcQ"},
                 {"title", "근사 영상"},
                 {"comment_count", 2},
                 {"comments", {yt_comment("A", "root", "하나"), yt_comment("A.1", "A", "둘")}}};
    testing::write_file(root() / "fixture.json", info.dump());
    tool = install_fake_ytdlp("args " + (root() / "args").string() + "\ncopyfile " +
                              (root() / "fixture.json").string() + " {argafter:-o}.info.json\n");
  }

  FetchResult run(std::string const& url, std::string const& key, int limit = 500) {
    FetchOptions o;
    o.ytdlp = tool;
    o.api_key = key;
    o.limit = limit;
    o.popen_kw.env = tools::utf8_env(settings().folders().user_bin);
    return fetch(settings().services(), url, o);
  }

  // The fake tool's "args" step writes this file, so its presence shows that the tool was started.
  bool collector_ran() const { return fs::exists(root() / "args"); }

  FakeDataApi api;
  fs::path tool;
};

constexpr char URL[] = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// The spaces around the key must be gone by the time it reaches the request.
TEST(Fetch, KeyAndIdUseTheApiWithTheShortfallNote) {
  FetchCase c;
  c.api.page("videos", api_video("정확 영상", "c", "UCowner", "1"));
  c.api.page("commentThreads", api_page({api_thread(api_comment("T1", "a", "UCa", "x"), 0)}));
  FetchResult r = c.run(URL, "  KEY  ", 1);
  EXPECT_EQ(r.meta.source, "api");
  EXPECT_EQ(r.meta.title, "정확 영상");
  EXPECT_EQ(r.warning, "설정한 상한에 걸려 원댓글 1개까지만 받았습니다.");
  EXPECT_EQ(c.api.requests("videos").at(0).param("key"), "KEY");
  EXPECT_EQ(c.api.requests("videos").at(0).param("id"), "dQw4w9WgXcQ");
  EXPECT_FALSE(c.collector_ran());
}

// Limit 1 still yields two rows, since it counts top-level comments and the reply "A.1" comes
// along with "A". The fallback reason precedes the limit note, with one space between.
TEST(Fetch, ApiFailureFallsBackToTheCollectorWithANote) {
  FetchCase c;
  c.api.page("videos", FakeDataApi::error(403, "quotaExceeded"));
  FetchResult r = c.run(URL, "KEY", 1);
  EXPECT_EQ(r.meta.source, "ytdlp");
  EXPECT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.warning,
            "정확한 작성일을 쓰지 못했습니다 — 오늘 쓸 수 있는 API 할당량을 다 썼습니다(자정에 초기화됩니다). "
            "대신 근사 날짜로 받았습니다. 설정한 상한에 걸려 원댓글 1개까지만 받았습니다.");
}

TEST(Fetch, KeyWithoutAnIdGoesStraightToTheCollector) {
  FetchCase c;
  FetchResult r = c.run("https://www.youtube.com/@channel/community", "KEY");
  EXPECT_EQ(r.meta.source, "ytdlp");
  EXPECT_EQ(r.warning, "주소에서 영상 아이디를 못 읽어 근사 날짜로 받았습니다.");
  EXPECT_TRUE(c.api.requests("videos").empty());
}

// A key of spaces counts as no key, so approximate dates are expected here and need no warning.
TEST(Fetch, NoKeyMeansNoNoteAndNoApi) {
  FetchCase c;
  FetchResult r = c.run(URL, "   ");
  EXPECT_EQ(r.meta.source, "ytdlp");
  EXPECT_EQ(r.warning, "");
  EXPECT_TRUE(c.api.server.requests().empty());
  EXPECT_TRUE(c.collector_ran());
}

}  // namespace
}  // namespace vellomi::comments
