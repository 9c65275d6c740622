/*
 * Runs fetch_api() against a local fake of the YouTube Data API and checks the rows, the requests
 * sent, the progress reports and the failures. Most tests queue replies per resource in ApiCase's
 * `api`, call run() or failure(), and then look at what came back and what the fake received. The
 * token "p{n}" selects the n-th queued reply counted from 0, so the order of the page() calls and
 * the tokens given to api_page() have to agree. The later tests cover lost connections, unreadable
 * replies and stopping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stop_token>
#include <utility>
#include <vector>

#include "comments/data_api.h"
#include "comments_fixture.h"
#include "core/text.h"
#include "fake_data_api.h"
#include "support/held_reply.h"

namespace vellomi::comments {
namespace {

using testing::api_comment;
using testing::api_page;
using testing::api_thread;
using testing::api_threads;
using testing::api_video;
using testing::CommentSandbox;
using testing::FakeDataApi;
using testing::Response;

// The space and the slash need escaping in a query: the videos request must carry them as "+" and
// "%2F".
constexpr char KEY[] = "AIza-test key/1";

// Each case owns a sandbox and a fake server. The services are set in the constructor's body
// because `api` must exist before it can give its address; this replaces the empty settings that
// the base class wrote.
struct ApiCase : CommentSandbox {
  ApiCase() { set_services({{"data_api_base", api.base()}}); }

  std::pair<CommentMeta, CommentRows> run(std::string const& order = "top", int limit = 500,
                                          StopFn stop = {}) {
    return fetch_api(settings().services(), "vid", KEY, order, limit,
                     [this](int p, std::string const& s) { reports.emplace_back(p, s); }, stop);
  }

  std::string failure(std::string const& order = "top", int limit = 500) {
    // Only CommentsError is turned into text; another exception leaves this function and fails the
    // test.
    try {
      run(order, limit);
    } catch (CommentsError const& e) {
      return e.what();
    }
    return "(no failure)";
  }

  FakeDataApi api;
  std::vector<std::pair<int, std::string>> reports;
};

TEST(FetchApi, CollectsThreadsRepliesOwnerAndLocalDates) {
  ApiCase c;
  c.api.page("videos", api_video("영상 제목", "채널 이름", "UCowner", "9"));
  // Page 1: an owner's comment with all 3 replies embedded, a look-alike name.
  c.api.page("commentThreads",
             api_page({api_thread(api_comment("T1", "채널 이름", "UCowner", "  주인 댓글\n둘째 줄 ", 7), 3,
                                  {api_comment("T1.a", "x", "UCx", "r1"), api_comment("T1.b", "y", "UCy", "r2"),
                                   api_comment("T1.c", "z", "UCz", "r3")}),
                       api_thread(api_comment("T2", "채널 이름", "UCimpostor", "사칭", 0, "bad-date"), 0)},
                      1));
  // Page 2: a thread with 4 replies but 1 embedded: two pages of replies.
  c.api.page("commentThreads",
             api_page({api_thread(api_comment("T3", "w", "UCw", "셋째"), 4, {api_comment("T3.a", "a", "UCa", "e")})}));
  c.api.page("comments:T3", api_page({api_comment("T3.1", "p", "UCp", "one"), api_comment("T3.2", "q", "UCowner", "two")}, 1));
  c.api.page("comments:T3", api_page({api_comment("T3.3", "r", "UCr", "three"), api_comment("T3.4", "s", "UCs", "four")}));

  auto [meta, rows] = c.run("top");

  EXPECT_EQ(meta.video_id, "vid");
  EXPECT_EQ(meta.title, "영상 제목");
  EXPECT_EQ(meta.channel, "채널 이름");
  EXPECT_EQ(meta.channel_id, "UCowner");
  EXPECT_EQ(meta.comment_count, 9);
  EXPECT_EQ(meta.source, "api");
  EXPECT_TRUE(meta.date_exact);

  std::vector<std::string> labels, texts;
  for (auto const& r : rows) {
    labels.push_back(r.label);
    texts.push_back(r.text);
  }
  // "top": replies in the reverse of the order received.
  EXPECT_EQ(labels, (std::vector<std::string>{"1", "1-1", "1-2", "1-3", "2", "3", "3-1", "3-2", "3-3", "3-4"}));
  // T3's embedded "e" does not appear: the four fetched replies take the place of the embedded
  // ones instead of joining them. Whitespace around a text is trimmed, while the line break inside
  // stays.
  EXPECT_EQ(texts, (std::vector<std::string>{"주인 댓글\n둘째 줄", "r3", "r2", "r1", "사칭", "셋째", "four", "three",
                                             "two", "one"}));
  CommentRow const& owner = rows[0];
  EXPECT_TRUE(owner.is_owner);
  EXPECT_EQ(owner.no, 1);
  EXPECT_EQ(owner.sub, 0);
  EXPECT_EQ(owner.replies, 3);
  EXPECT_EQ(owner.likes, 7);
  EXPECT_EQ(owner.author, "채널 이름");
  EXPECT_EQ(owner.author_id, "UCowner");
  EXPECT_EQ(owner.author_url, "http://www.youtube.com/channel/UCowner");
  // 09:00 UTC is 18:00 in the sandbox's fixed zone, nine hours ahead.
  EXPECT_EQ(owner.date, "2026-06-27 18:00");
  EXPECT_TRUE(owner.date_exact);
  EXPECT_FALSE(owner.is_pinned);
  EXPECT_FALSE(rows[4].is_owner);  // same name, other channel
  // A date that cannot be parsed is passed through as it came.
  EXPECT_EQ(rows[4].date, "bad-date");
  EXPECT_EQ(rows[5].replies, 4);  // YouTube's count
  EXPECT_TRUE(rows[8].is_owner);  // a reply by the owner
  EXPECT_EQ(rows[8].no, 3);
  // "two" was the second of four replies received, so the reversal makes it the third.
  EXPECT_EQ(rows[8].sub, 3);

  // One reply request per page, only for the thread that needed it.
  auto threads = c.api.requests("commentThreads");
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].param("part"), "snippet,replies");
  EXPECT_EQ(threads[0].param("videoId"), "vid");
  EXPECT_EQ(threads[0].param("maxResults"), "100");
  EXPECT_EQ(threads[0].param("order"), "relevance");
  EXPECT_EQ(threads[0].param("textFormat"), "plainText");
  EXPECT_EQ(threads[0].param("key"), KEY);
  EXPECT_EQ(threads[0].param("pageToken"), "");
  EXPECT_EQ(threads[1].param("pageToken"), "p1");
  auto replies = c.api.requests("comments");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].param("parentId"), "T3");
  EXPECT_EQ(replies[0].param("part"), "snippet");
  EXPECT_EQ(replies[1].param("pageToken"), "p1");
  auto videos = c.api.requests("videos");
  ASSERT_EQ(videos.size(), 1u);
  // Comparing the raw target pins the order and the escaping of the parameters, which param() does
  // not show.
  EXPECT_EQ(videos[0].target, "/youtube/v3/videos?part=snippet%2Cstatistics&id=vid&key=AIza-test+key%2F1");
  EXPECT_EQ(videos[0].header("user-agent"), "vellomi");

  // 3 threads of min(500, 9) = 9 expected.
  EXPECT_EQ(c.reports, (std::vector<std::pair<int, std::string>>{
                           {4, "영상 정보를 확인하는 중"}, {16, "댓글 2개 수집"}, {22, "댓글 3개 수집"}}));
}

TEST(FetchApi, NewestKeepsReplyOrderAndAsksForTime) {
  ApiCase c;
  c.api.page("videos", api_video("t", "c", "UCowner"));
  c.api.page("commentThreads", api_page({api_thread(api_comment("T1", "a", "UCa", "top"), 2,
                                                    {api_comment("T1.a", "x", "UCx", "first"),
                                                     api_comment("T1.b", "y", "UCy", "second")})}));
  auto [meta, rows] = c.run("new");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].text, "first");
  EXPECT_EQ(rows[2].text, "second");
  EXPECT_EQ(c.api.requests("commentThreads")[0].param("order"), "time");
  // Two replies are announced and two are embedded, so nothing is left to fetch.
  EXPECT_TRUE(c.api.requests("comments").empty());
}

TEST(FetchApi, LimitOneAsksForAPageOfHundredAndKeepsTheFirst) {
  ApiCase c;
  c.api.page("videos", api_video("t", "c", "UCowner", nullptr));  // no commentCount
  // This page offers a second one, so it is the limit of 1 that ends the collecting.
  c.api.page("commentThreads", api_page(api_threads("A", 100), 1));
  c.api.page("commentThreads", api_page(api_threads("B", 100)));
  auto [meta, rows] = c.run("top", 1);
  EXPECT_EQ(meta.comment_count, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "1");
  EXPECT_EQ(c.api.requests("commentThreads").size(), 1u);
  EXPECT_EQ(c.api.requests("commentThreads")[0].param("maxResults"), "100");
  // Without a comment count the limit is the denominator: 1 of 1.
  EXPECT_EQ(c.reports.back(), (std::pair<int, std::string>{60, "댓글 1개 수집"}));
}

TEST(FetchApi, ReportsReplyProgressEveryTenthThread) {
  ApiCase c;
  c.api.page("videos", api_video("t", "c", "UCowner", "25"));
  c.api.page("commentThreads", api_page(api_threads("A", 25)));
  c.run();
  // Progress counts threads, not replies: these 25 have no replies and still bring reports at 10
  // and 20. The last five bring none, so the two reports are the end of the list.
  std::vector<std::pair<int, std::string>> const tail(c.reports.end() - 2, c.reports.end());
  EXPECT_EQ(tail, (std::vector<std::pair<int, std::string>>{{68, "답글 정리 10/25"}, {77, "답글 정리 20/25"}}));
}

TEST(FetchApi, ErrorReasonsBecomeKoreanSentences) {
  // Known reasons have sentences of their own. An unknown one is quoted with the status, and a
  // body that gives no reason, be it not JSON, empty or with an empty list, leaves just the
  // status.
  struct Case {
    Response reply;
    std::string message;
  } const cases[] = {
      {FakeDataApi::error(403, "commentsDisabled"), "이 영상은 댓글이 꺼져 있습니다."},
      {FakeDataApi::error(403, "quotaExceeded"), "오늘 쓸 수 있는 API 할당량을 다 썼습니다(자정에 초기화됩니다)."},
      {FakeDataApi::error(403, "dailyLimitExceeded"), "오늘 쓸 수 있는 API 할당량을 다 썼습니다."},
      {FakeDataApi::error(400, "keyInvalid"), "API 키가 올바르지 않습니다."},
      {FakeDataApi::error(400, "badRequest"), "API 키가 올바르지 않습니다."},
      {FakeDataApi::error(403, "ipRefererBlocked"), "이 키에 걸린 사용 제한 때문에 막혔습니다(키 제한을 풀어 주세요)."},
      {FakeDataApi::error(403, "forbidden"), "이 영상의 댓글을 읽을 권한이 없습니다."},
      {FakeDataApi::error(404, "videoNotFound"), "영상을 찾을 수 없습니다."},
      {FakeDataApi::error(403, "somethingNew"), "API 오류(403 somethingNew)"},
      {Response::text("\xff\xfe not json", 500), "API 오류(500)"},
      {Response::text("", 500), "API 오류(500)"},
      {Response::json(R"({"error": {"errors": []}})", 503), "API 오류(503)"},
  };
  // Each row needs a fresh ApiCase: replies queue up under "videos", and a request without a token
  // gets the first, so a shared fake would repeat the first row's error.
  for (auto const& k : cases) {
    ApiCase c;
    c.api.page("videos", k.reply);
    EXPECT_EQ(c.failure(), k.message) << k.reply.body;
  }
}

TEST(FetchApi, ThreadPageFailureFailsFirstAndKeepsCollectedLater) {
  {
    ApiCase c;
    c.api.page("videos", api_video("t", "c", "UCowner", "300"));
    c.api.page("commentThreads", FakeDataApi::error(403, "commentsDisabled"));
    EXPECT_EQ(c.failure(), "이 영상은 댓글이 꺼져 있습니다.");
  }
  {
    ApiCase c;
    c.api.page("videos", api_video("t", "c", "UCowner", "300"));
    c.api.page("commentThreads", api_page(api_threads("A", 100), 1));
    c.api.page("commentThreads", api_page(api_threads("B", 100), 2));
    // The tokens "p1" and "p2" lead to this third reply. With 2 x 100 threads already collected,
    // the same error ends the paging instead of failing the whole fetch.
    c.api.page("commentThreads", FakeDataApi::error(403, "commentsDisabled"));
    auto [meta, rows] = c.run();
    EXPECT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.back().label, "200");
  }
}

TEST(FetchApi, ReplyFailureKeepsTheEmbeddedReplies) {
  ApiCase c;
  c.api.page("videos", api_video("t", "c", "UCowner"));
  c.api.page("commentThreads", api_page({api_thread(api_comment("T1", "a", "UCa", "top"), 5,
                                                    {api_comment("T1.a", "x", "UCx", "only embedded")})}));
  // One of five replies is embedded, so fetching starts, and its second page fails. The reply
  // fetched here is then dropped and the embedded one stays.
  c.api.page("comments:T1", api_page({api_comment("T1.1", "p", "UCp", "fetched")}, 1));
  c.api.page("comments:T1", FakeDataApi::error(500, "backendError"));
  auto [meta, rows] = c.run();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].text, "only embedded");
  EXPECT_EQ(c.api.requests("comments").size(), 2u);
}

TEST(FetchApi, NoItemsMeansTheVideoIsNotFound) {
  ApiCase c;
  // An empty list and, further down, a missing "items" are treated alike. Unlike the sentence for
  // the reason "videoNotFound", this one also asks to check the address.
  c.api.page("videos", Json{{"items", Json::array()}});
  EXPECT_EQ(c.failure(), "영상을 찾을 수 없습니다. 주소를 확인해 주세요.");
  ApiCase d;
  d.api.page("videos", Json::object());
  EXPECT_EQ(d.failure(), "영상을 찾을 수 없습니다. 주소를 확인해 주세요.");
}

TEST(FetchApi, ConnectionFailureNamesTheReasonButNeverTheKey) {
  CommentSandbox box;
  int port;
  {
    testing::LocalServer gone;  // a port that nobody answers once it is closed
    port = gone.port();
  }
  box.set_services({{"data_api_base", "http://127.0.0.1:" + std::to_string(port) + "/youtube/v3"}});
  try {
    fetch_api(box.settings().services(), "vid", KEY, "top", 10);
    FAIL() << "no failure";
  } catch (CommentsError const& e) {
    std::string m = e.what();
    EXPECT_TRUE(m.starts_with("인터넷 연결을 확인해 주세요(")) << m;
    EXPECT_TRUE(m.ends_with(").")) << m;
    // The search is for the key's first letters, which escaping leaves unchanged, so a key inside
    // a quoted URL would be found too.
    EXPECT_FALSE(contains(m, "AIza")) << m;
  }
}

TEST(FetchApi, UnreadableReplyFailsWithItsOwnDescription) {
  ApiCase c;
  c.api.page("videos", Response::json("{not json", 200));
  // run() is called directly because failure() would let the expected Error escape.
  try {
    c.run();
    FAIL() << "no failure";
  } catch (CommentsError const&) {
    FAIL() << "an unforeseen failure is not one of the Korean sentences";
  } catch (Error const& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

TEST(FetchApi, StopReturnsWhatIsBuilt) {
  ApiCase c;
  c.api.page("videos", api_video("제목", "c", "UCowner", "300"));
  c.api.page("commentThreads", api_page(api_threads("A", 100), 1));
  c.api.page("commentThreads", api_page(api_threads("B", 100)));
  // A stop from the start asks nothing: a request would end at once anyway.
  auto [meta, rows] = c.run("top", 500, [] { return true; });
  // With no videos reply the title is still the id that was passed in.
  EXPECT_EQ(meta.title, "vid");
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(c.api.requests("videos").empty());
  EXPECT_TRUE(c.api.requests("commentThreads").empty());

  // A stop after the first page: no second page, no rows.
  ApiCase d;
  d.api.page("videos", api_video("제목", "c", "UCowner", "300"));
  d.api.page("commentThreads", api_page(api_threads("A", 100), 1));
  d.api.page("commentThreads", api_page(api_threads("B", 100)));
  // The first report comes with the video information and the second with the first page, so the
  // stop turns true between the two pages. The 100 threads collected by then yield no rows.
  auto [meta2, rows2] = d.run("top", 500, [&d] { return d.reports.size() >= 2; });
  EXPECT_EQ(d.api.requests("commentThreads").size(), 1u);
  EXPECT_TRUE(rows2.empty());
}

TEST(FetchApi, AStopEndsARequestThatWaitsForItsReply) {
  // The comment page never comes; the job's cancel flag and a stop request
  // each end the wait and keep what was built.
  for (bool by_token : {true, false}) {
    ApiCase c;
    testing::HeldReply held;
    c.api.page("videos", api_video("제목", "c", "UCowner", "300"));
    // This more exact path has to win over the fake's "/youtube/v3/" handler, which would answer
    // 404 because no comment page is queued.
    c.api.server.on("/youtube/v3/commentThreads", held.handler());
    std::stop_source source;
    std::atomic<bool> canceled{false};
    auto result = std::async(std::launch::async, [&] {
      return fetch_api(c.settings().services(), "vid", KEY, "top", 500, {}, [&] { return canceled.load(); },
                       source.get_token());
    });
    // The stop may be given only once the comment request is under way; an earlier one could end
    // the fetch before the videos reply, and the title checked below would be missing.
    ASSERT_TRUE(held.wait_for_request()) << by_token;
    if (by_token) source.request_stop();
    else canceled = true;
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready) << by_token;
    auto [meta, rows] = result.get();
    // The title from the reply, not the id "vid", shows that what came before the stop is kept.
    EXPECT_EQ(meta.title, "제목");
    EXPECT_TRUE(rows.empty());
  }
}

TEST(FetchApi, ADeepOrHugeReplyIsAnUnreadableReply) {
  // Both bodies are well-formed JSON: here the brackets balance, and the other holds 9 << 20 =
  // 9437184 characters of padding in a string. What makes them unreadable is the depth of 100000
  // arrays and the size, not the syntax.
  std::string const deep = R"({"items":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string const huge = R"({"items":[],"pad":")" + std::string(9u << 20, 'x') + "\"}";
  for (auto const& body : {deep, huge}) {
    ApiCase c;
    c.api.page("videos", Response::json(body, 200));
    try {
      c.run();
      FAIL() << "no failure";
    } catch (CommentsError const&) {
      FAIL() << "an unreadable reply is not one of the Korean sentences";
    } catch (Error const& e) {
      // The kind is checked besides the type, so a plain Error marked as a comments failure would
      // not pass either.
      EXPECT_NE(e.kind(), Failure::comments);
    }
  }
}

}  // namespace
}  // namespace vellomi::comments
