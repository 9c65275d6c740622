/*
 * Covers the way from the collector's output to finished comment rows: reading the information
 * file, grouping replies into threads, reading progress lines and describing the video. The first
 * tests call those steps one by one on data built in memory or written to the sandbox. The
 * FetchYtdlp tests mostly run the whole chain with a scripted fake tool, whose recorded arguments,
 * process ids and leftover folders are checked after the run. Expected messages are compared word
 * for word, so changing a message means changing it here too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comments/ytdlp_comments.h"
#include "comments_fixture.h"
#include "core/errors.h"
#include "core/text.h"
#include "support/procs.h"
#include "tools/child.h"

namespace vellomi::comments {
namespace {

namespace fs = std::filesystem;
using testing::CommentSandbox;
using testing::yt_comment;

// Comments as read from a file: id and parent are what grouping looks at.
std::vector<YtComment> comments_of(std::vector<std::pair<std::string, std::string>> const& id_parent) {
  std::vector<YtComment> out;
  for (auto const& [id, parent] : id_parent) {
    YtComment c;
    c.id = id;
    c.parent = parent;
    c.text = "text of " + id;
    out.push_back(c);
  }
  return out;
}

// "label=text-id" of every row, to compare a whole grouping at once.
std::vector<std::string> layout(CommentRows const& rows) {
  std::vector<std::string> out;
  // Dropping eight characters removes the "text of " that comments_of puts before each id, so the
  // two helpers must change together. A shorter text would make substr throw.
  for (auto const& r : rows) out.push_back(r.label + "=" + r.text.substr(8));
  return out;
}

// A label is the thread's number, then the reply's place in it, so "1-2" is the second reply of
// the first thread. Replies keep file order even when a reply comes before its own parent.
// Unplaced replies go last and take the numbers after the final thread: with threads 1 and 2, the
// first is "3-?" and the next "4-?". They are dropped only when the limit has cut off a thread,
// not when the thread count just equals it.
TEST(GroupRows, RegroupsRepliesFlatUnderTheirTopLevelComment) {
  struct Case {
    char const* name;
    std::vector<std::pair<std::string, std::string>> comments;
    int limit;
    std::vector<std::string> rows;
  } const cases[] = {
      {"reply to a reply stays in the thread, in file order",
       {{"A", "root"}, {"B", ""}, {"A.1", "A"}, {"A.2", "A.1"}, {"B.1", "B"}, {"A.3", "A"}},
       10,
       {"1=A", "1-1=A.1", "1-2=A.2", "1-3=A.3", "2=B", "2-1=B.1"}},
      {"missing parent falls back to the id before the dot",
       {{"A", "root"}, {"A.9", "gone"}, {"B", "root"}},
       10,
       {"1=A", "1-1=A.9", "2=B"}},
      {"a loop falls back to the id before the dot",
       {{"A", "root"}, {"A.x", "A.y"}, {"A.y", "A.x"}},
       10,
       {"1=A", "1-1=A.x", "1-2=A.y"}},
      {"a reply of no thread is appended unplaced",
       {{"A", "root"}, {"Z.1", "missing"}, {"B", "root"}, {"Y", "Y"}},
       10,
       {"1=A", "2=B", "3-?=Z.1", "4-?=Y"}},
      {"the limit cuts threads and drops the unplaced",
       {{"A", "root"}, {"B", "root"}, {"B.1", "B"}, {"C", "root"}, {"Z.1", "missing"}},
       2,
       {"1=A", "2=B", "2-1=B.1"}},
      {"exactly the limit still appends the unplaced",
       {{"A", "root"}, {"Z.1", "nowhere"}},
       1,
       {"1=A", "2-?=Z.1"}},
      {"a parent chain through a later comment",
       {{"A", "root"}, {"A.2", "A.1"}, {"A.1", "A"}},
       10,
       {"1=A", "1-1=A.2", "1-2=A.1"}},
      {"a reply whose walk meets a thread of another id",
       {{"A", "root"}, {"B", "root"}, {"A.1", "B"}},
       10,
       {"1=A", "2=B", "2-1=A.1"}},
  };
  for (auto const& c : cases) {
    CommentRows rows = group_rows(comments_of(c.comments), c.limit);
    EXPECT_EQ(layout(rows), c.rows) << c.name;
  }
}

TEST(GroupRows, NumbersRowsAndCountsGroupedReplies) {
  auto comments = comments_of({{"A", "root"}, {"A.1", "A"}, {"A.2", "A.1"}, {"B", "root"}, {"Q.1", "none"}});
  CommentRows rows = group_rows(comments, 10);
  ASSERT_EQ(rows.size(), 5u);
  // A counts two replies although A.2 names A.1 as its parent, because the thread is flat. The
  // unplaced Q.1 takes the next thread number, 3, with sub 1, and adds to nobody's reply count.
  struct Want {
    std::int64_t no, sub, replies;
  } const want[] = {{1, 0, 2}, {1, 1, 0}, {1, 2, 0}, {2, 0, 0}, {3, 1, 0}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].no, want[i].no) << i;
    EXPECT_EQ(rows[i].sub, want[i].sub) << i;
    EXPECT_EQ(rows[i].replies, want[i].replies) << i;
  }
}

TEST(GroupRows, MapsFieldsAndApproximateDays) {
  CommentSandbox box;  // UTC+9
  std::vector<YtComment> comments(3);
  // The text has spaces and a newline around it to show that grouping trims it. The time is 18:00
  // in the sandbox's zone, so the date stays the same here.
  comments[0] = {.id = "A", .parent = "root", .author = "@주인", .author_id = "UCo", .author_url = "u",
                 .author_is_uploader = true, .is_pinned = true, .is_favorited = true, .text = "  본문 \n",
                 .like_count = 12, .timestamp = 1782550800 /* 2026-06-27 09:00 UTC */, .time_text = "1일 전"};
  // A timestamp of zero stands for an unknown time and must give an empty date, not a day in 1970.
  comments[1] = {.id = "A.1", .parent = "A", .text = "x", .timestamp = 0};
  // Twelve hours after the first comment: 21:00 UTC is 06:00 the next morning at UTC+9, so a date
  // taken from UTC would be one day short.
  comments[2] = {.id = "B", .parent = "root", .text = "y", .timestamp = 1782594000 /* 21:00 UTC */};
  CommentRows rows = group_rows(comments, 5);
  ASSERT_EQ(rows.size(), 3u);
  CommentRow const& r = rows[0];
  EXPECT_EQ(r.author, "@주인");
  EXPECT_EQ(r.author_id, "UCo");
  EXPECT_EQ(r.author_url, "u");
  EXPECT_TRUE(r.is_owner);
  EXPECT_TRUE(r.is_pinned);
  EXPECT_TRUE(r.is_hearted);
  EXPECT_EQ(r.text, "본문");
  EXPECT_EQ(r.likes, 12);
  EXPECT_EQ(r.date, "2026-06-27");
  // The day is only approximate, so the row is marked as inexact and keeps the site's relative
  // wording in date_raw beside the computed date.
  EXPECT_FALSE(r.date_exact);
  EXPECT_EQ(r.date_raw, "1일 전");
  EXPECT_EQ(rows[1].date, "");
  EXPECT_EQ(rows[2].date, "2026-06-28");  // the next day in Korea
}

// The expected percentages follow 4 + 70 * received / total, cut to a whole number and held at 74.
// So 40 of 1200 gives 6.33 and reports 6, 600 of 1200 gives 39, and 5000 of 1200 stops at 74. A
// total of zero also reports 74, while a missing total gives no report. The closing count has its
// own fixed value, 76.
TEST(CommentProgress, ReadsPageCountsAndTheClosingCount) {
  struct Case {
    char const* line;
    std::optional<std::pair<int, std::string>> report;
  } const cases[] = {
      {"[youtube] Downloading comment API JSON page 1 (40/~1200)", std::pair<int, std::string>{6, "댓글 40개 수집"}},
      {"[youtube]    Downloading comment replies API JSON page 3 (600/1200)",
       std::pair<int, std::string>{39, "댓글 600개 수집"}},
      {"(5000/~1200)", std::pair<int, std::string>{74, "댓글 5000개 수집"}},
      {"(3/0)", std::pair<int, std::string>{74, "댓글 3개 수집"}},
      {"[youtube] Extracted 1234 comments", std::pair<int, std::string>{76, "댓글 1234개 수집"}},
      {"[info] Writing video metadata as JSON to: x", std::nullopt},
      {"(40/~)", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(comment_progress(c.line), c.report) << c.line;
}

TEST(ReadInfoFile, ReadsFieldsOfAnyTypeAndFailsOnBrokenJson) {
  CommentSandbox box;
  // Members have types a strict reader would reject: null for text and for a number, 12.0 for a
  // count, 1 for a flag. They must read as empty, zero, 12 and true. The bare 5 at the end of the
  // list is no comment and is skipped, which is why three comments are expected from four entries.
  Json info = {{"id", "dQw4w9WgXcQ"},
               {"title", "제목 \"따옴표\" \\ 😀"},
               {"uploader", "업로더"},
               {"channel", nullptr},
               {"channel_id", "UCowner"},
               {"formats", {{{"format_id", "18"}, {"url", "x"}}}},
               {"comment_count", 12.0},
               {"comments",
                {yt_comment("A", "root", "한국어 \\n 😀", {{"author_is_uploader", true}, {"like_count", nullptr}}),
                 yt_comment("A.1", "A", "r", {{"timestamp", 1.7e9}, {"is_pinned", 1}}),
                 yt_comment("B", "root", "", {{"author", nullptr}}), 5}}};
  fs::path file = box.root() / "c.info.json";
  testing::write_file(file, info.dump(2));
  InfoFile got = read_info_file(file);
  EXPECT_EQ(got.id, "dQw4w9WgXcQ");
  EXPECT_EQ(got.title, "제목 \"따옴표\" \\ 😀");
  EXPECT_EQ(got.channel, "");
  EXPECT_EQ(got.uploader, "업로더");
  EXPECT_EQ(got.channel_id, "UCowner");
  EXPECT_EQ(got.comment_count, 12);
  ASSERT_EQ(got.comments.size(), 3u);
  EXPECT_EQ(got.comments[0].text, "한국어 \\n 😀");
  EXPECT_TRUE(got.comments[0].author_is_uploader);
  EXPECT_EQ(got.comments[0].like_count, 0);
  EXPECT_EQ(got.comments[0].time_text, "1년 전");
  EXPECT_EQ(got.comments[1].timestamp, 1700000000);
  EXPECT_TRUE(got.comments[1].is_pinned);
  EXPECT_EQ(got.comments[2].author, "");
  // The channel was null and read as empty, so the description falls back to the uploader's name.
  EXPECT_EQ(meta_of(got, "u", box.settings().services().youtube_short_host).channel, "업로더");

  testing::write_file(file, R"({"id": "x", "comments": [{"id": "A", "text": "broken)");
  EXPECT_THROW(read_info_file(file), Error);
}

TEST(ReadInfoFile, StreamsLongListsWithAwkwardText) {
  CommentSandbox box;
  // Brackets, braces, commas and escapes inside texts; nested members inside
  // comments; enough comments to cross the reader's buffers and batches.
  // The text as written in the file, and as it reads back.
  std::string const awkward = R"(],[{\"}\\\" ,] 😀 \\)";
  std::string const awkward_text = R"(],[{"}\" ,] 😀 \)";
  std::string json = "{ \"comments\" :\n[";
  int const n = 30000;
  // Each comment takes about 315 bytes, so the file grows past nine million bytes. The extra
  // member holds a closing bracket and brace inside a string, which a reader that merely counts
  // brackets would take for the end of the comment.
  for (int i = 0; i < n; ++i) {
    if (i) json += " ,\n ";
    json += "{\"id\":\"c" + std::to_string(i) + "\",\"extra\":{\"a\":[1,{\"b\":\"]}\"}]},\"parent\":\"root\",\"text\":\"" +
            std::string(200, 'x') + awkward + "\",\"like_count\":" + std::to_string(i) + "}";
  }
  // These members follow the long list on purpose: the reader has to find the list's true end,
  // pass over the nested formats and still pick up the title and a negative count.
  json += "] , \"formats\": [[{\"x\": \"}\"}]], \"title\" : \"끝 \\\"제목\\\"\", \"comment_count\": -3}";
  fs::path file = box.root() / "big.info.json";
  testing::write_file(file, json);
  InfoFile got = read_info_file(file);
  ASSERT_EQ(got.comments.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(got.title, "끝 \"제목\"");
  EXPECT_EQ(got.comment_count, -3);
  EXPECT_EQ(got.comments[0].text, std::string(200, 'x') + awkward_text);
  EXPECT_EQ(got.comments[n - 1].id, "c" + std::to_string(n - 1));
  EXPECT_EQ(got.comments[n - 1].like_count, n - 1);
  EXPECT_EQ(got.comments[12345].text, got.comments[0].text);

  // An empty list with white space inside is valid and reads as no comments; turning that into an
  // error is left to fetch_ytdlp.
  testing::write_file(file, "{\"comments\": [ \n ], \"title\": \"t\"}");
  got = read_info_file(file);
  EXPECT_EQ(got.comments.size(), 0u);
  EXPECT_EQ(got.title, "t");
  // Each text breaks a different rule: no content, an array at the top, a missing value, a doubled
  // or trailing comma, a wrong closing bracket, or an end that comes too early. In the last one a
  // complete comment has already gone by, yet the read must throw and not return the part it has.
  for (std::string broken : {"", "[]", "{\"comments\": [{\"id\": \"a\"}", "{\"title\": }", "{\"comments\": [1,,2]}",
                             "{\"title\": \"open", "{\"comments\": [1}", "{\"comments\": [1,]}",
                             "{\"comments\": [{\"id\": \"a\\\"}]}", "{\"comments\": [{\"id\": \"a\"}, 2"}) {
    testing::write_file(file, broken);
    EXPECT_THROW(read_info_file(file), Error) << broken;
  }
}

// The information holds no id and no title. The id is then searched for in the address, and the
// address itself serves as the title. The channel wins over the uploader when both are set.
TEST(MetaOf, FillsMissingIdAndTitleFromTheAddress) {
  CommentSandbox box;
  InfoFile info;
  info.channel = "채널";
  info.uploader = "업로더";
  info.comment_count = 3;
  CommentMeta meta = meta_of(info, "https://youtu.be/dQw4w9WgXcQ", box.settings().services().youtube_short_host);
  EXPECT_EQ(meta.video_id, "dQw4w9WgXcQ");
  EXPECT_EQ(meta.title, "https://youtu.be/dQw4w9WgXcQ");
  EXPECT_EQ(meta.channel, "채널");
  EXPECT_EQ(meta.comment_count, 3);
  EXPECT_EQ(meta.source, "ytdlp");
  EXPECT_FALSE(meta.date_exact);
}

// The fake collector stands in for yt-dlp here: the real one cannot fetch
// comments without YouTube. It records its arguments, prints yt-dlp's count
// lines and writes the information file where "-o" points.
struct YtdlpCase : CommentSandbox {
  fs::path args_file = root() / "args.txt";
  fs::path fixture = root() / "fixture.info.json";
  std::vector<std::pair<int, std::string>> reports;
  int procs = 0;

  fs::path install(std::string const& body) {
    // Recording the arguments is the script's first step, so they are on file even when the body
    // exits with an error or hangs.
    return install_fake_ytdlp("args " + args_file.string() + "\n" + body);
  }

  std::pair<CommentMeta, CommentRows> run(std::string const& url, fs::path const& tool,
                                          std::string const& order = "top", int limit = 500) {
    platform::SpawnOptions kw;
    kw.env = tools::utf8_env(settings().folders().user_bin);
    return fetch_ytdlp(
        settings().services(), url, tool, order, limit,
        [this](int p, std::string const& s) { reports.emplace_back(p, s); }, {}, kw,
        [this](std::shared_ptr<platform::ChildProcess> const& p) { procs += p != nullptr; });
  }

  // Turns the expected failure into its message for comparison. Only CommentsError is caught, so
  // any other exception leaves this method and fails the test, and a run that succeeds returns a
  // text that matches no real message.
  std::string failure(std::string const& url, fs::path const& tool) {
    try {
      run(url, tool);
    } catch (CommentsError const& e) {
      return e.what();
    }
    return "(no failure)";
  }

  // Working folders left in the sandbox's temporary folder.
  int work_dirs() const {
    int n = 0;
    for (auto const& e : fs::directory_iterator(tmp())) n += e.path().filename().string().starts_with("vellomi_cmt_");
    return n;
  }
};

TEST(FetchYtdlp, RunsTheCollectorAndBuildsRowsFromItsFile) {
  YtdlpCase c;
  Json info = {{"id", "dQw4w9WgXcQ"},
               {"title", "영상"},
               {"channel", "채널"},
               {"channel_id", "UCowner"},
               {"comment_count", 4},
               {"comments",
                {yt_comment("A", "root", "첫 댓글", {{"author_is_uploader", true}}), yt_comment("A.1", "A", "답"),
                 yt_comment("A.2", "A.1", "답의 답"), yt_comment("B", "root", "둘째")}}};
  testing::write_file(c.fixture, info.dump());
  // The script acts out a run: a line with no count, a page count, a line holding a byte that is
  // not valid UTF-8, the file, and the closing count. The raw byte must neither stop the reading
  // nor produce a report. The file goes to the path given after "-o" with ".info.json" added.
  fs::path tool = c.install(
      "out [youtube] Extracting URL: x\n"
      "out [youtube] Downloading comment API JSON page 1 (40/~1200)\n"
      "outraw ff 0a\n"
      "copyfile " + c.fixture.string() + " {argafter:-o}.info.json\n"
      "out [youtube] Extracted 1234 comments\n"
      "exit 1\n");  // the exit status does not count, only the file

  std::string const url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  auto [meta, rows] = c.run(url, tool, "new", 300);

  auto args = split(testing::read_file(c.args_file), "\n");
  // Guards the fixed positions read below; with fewer entries, args[14] or args[15] would lie
  // outside the vector.
  ASSERT_GE(args.size(), 16u);  // the fake records what follows the program's path
  std::string const out_template = args[14];
  // The working folder's name is not known beforehand, so the recorded path is compared with
  // itself here and its parts are checked separately below. The other fourteen arguments must
  // match exactly and in order.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 15),
            (std::vector<std::string>{url, "--encoding", "utf-8", "--newline", "--no-colors", "--no-warnings",
                                      "--ignore-config", "--no-playlist", "--skip-download", "--write-comments",
                                      "--write-info-json", "--extractor-args",
                                      "youtube:comment_sort=new;max_comments=300,all,all,all", "-o",
                                      out_template}));
  // The end mark straight after the path shows that exactly fifteen arguments were passed.
  EXPECT_EQ(args[15], "--end--");
  fs::path work = fs::path(out_template).parent_path();
  EXPECT_EQ(fs::path(out_template).filename(), "c");
  EXPECT_TRUE(work.filename().string().starts_with("vellomi_cmt_"));
  EXPECT_EQ(work.parent_path(), c.tmp());
  // The folder must be gone once the fetch returns, so the rows cannot depend on the file any
  // longer.
  EXPECT_FALSE(fs::exists(work));

  EXPECT_EQ(c.procs, 1);
  // The final 4 counts the comments read from the file, while 1234 is merely what the tool
  // printed. The percentages rise from the opening 4 to 82.
  EXPECT_EQ(c.reports, (std::vector<std::pair<int, std::string>>{{4, "댓글을 받는 중"},
                                                                   {6, "댓글 40개 수집"},
                                                                   {76, "댓글 1234개 수집"},
                                                                   {82, "댓글 4개 정리 완료"}}));
  EXPECT_EQ(meta.video_id, "dQw4w9WgXcQ");
  EXPECT_EQ(meta.title, "영상");
  EXPECT_EQ(meta.channel_id, "UCowner");
  EXPECT_EQ(meta.comment_count, 4);
  EXPECT_EQ(meta.source, "ytdlp");
  EXPECT_FALSE(meta.date_exact);
  std::vector<std::string> got;
  for (auto const& r : rows) got.push_back(r.label + "=" + r.text);
  EXPECT_EQ(got, (std::vector<std::string>{"1=첫 댓글", "1-1=답", "1-2=답의 답", "2=둘째"}));
  EXPECT_TRUE(rows[0].is_owner);
  EXPECT_EQ(rows[0].replies, 2);
}

TEST(FetchYtdlp, TopOrderAsksForTop) {
  EXPECT_EQ(comment_extractor_arg("top", 500), "youtube:comment_sort=top;max_comments=500,all,all,all");
  // An order other than the known ones falls back to "top" and is not passed on to the tool.
  EXPECT_EQ(comment_extractor_arg("whatever", 7), "youtube:comment_sort=top;max_comments=7,all,all,all");
}

// Three endings are kept apart: no file at all, a valid file with an empty list, and a file cut
// short. The first two have their own messages, and in all three the working folder must be
// removed.
TEST(FetchYtdlp, FailsWithoutAFileOrWithoutComments) {
  {
    YtdlpCase c;
    fs::path tool = c.install("err ERROR: [youtube] x: Comments are turned off\nexit 1\n");
    EXPECT_EQ(c.failure("https://youtu.be/dQw4w9WgXcQ", tool),
              "댓글을 받지 못했습니다. 댓글이 꺼진 영상이거나 주소가 잘못됐을 수 있습니다.");
    EXPECT_EQ(c.work_dirs(), 0);
  }
  {
    YtdlpCase c;
    testing::write_file(c.fixture, Json{{"id", "dQw4w9WgXcQ"}, {"comments", Json::array()}}.dump());
    fs::path tool = c.install("copyfile " + c.fixture.string() + " {argafter:-o}.info.json\n");
    EXPECT_EQ(c.failure("https://youtu.be/dQw4w9WgXcQ", tool),
              "이 영상에서는 댓글을 하나도 받지 못했습니다(댓글이 꺼져 있을 수 있습니다).");
    EXPECT_EQ(c.work_dirs(), 0);
  }
  {
    YtdlpCase c;
    testing::write_file(c.fixture, "{\"comments\": [");
    fs::path tool = c.install("copyfile " + c.fixture.string() + " {argafter:-o}.info.json\n");
    // Calls run directly because failure() only catches CommentsError, and here the wider Error is
    // enough.
    EXPECT_THROW(c.run("https://youtu.be/dQw4w9WgXcQ", tool), Error);
    EXPECT_EQ(c.work_dirs(), 0);
  }
}

// The address is the tool's first argument, so one that begins with dashes would be read as an
// option. It has to be refused before the start: no arguments were recorded and no process was
// handed over.
TEST(FetchYtdlp, AnAddressThatLooksLikeAnOptionNeverReachesTheTool) {
  YtdlpCase c;
  fs::path tool = c.install("");
  EXPECT_EQ(c.failure("--exec=touch /tmp/x", tool), "지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요.");
  EXPECT_FALSE(fs::exists(c.args_file));
  EXPECT_EQ(c.procs, 0);
}

TEST(FetchYtdlp, KillingTheHandedOverProcessEndsTheRunWithoutAFile) {
  YtdlpCase c;
  fs::path pids = c.root() / "pids";
  // The script notes its process id, starts a child, prints a count and then hangs, so only a kill
  // can end it. The count comes after the child, which means that once it is reported, both
  // processes exist.
  fs::path tool = c.install("pidfile " + pids.string() + "\nchild\nout (10/~100)\nhang\n");
  std::shared_ptr<platform::ChildProcess> proc;
  std::mutex mu;
  std::atomic<bool> counting{false};
  std::thread killer([&] {
    testing::wait_for([&] { return counting.load(); }, 60);
    // The fetch stores the process from another thread. The lock is held through the kill, so the
    // pointer cannot be replaced while it is in use.
    std::lock_guard<std::mutex> l(mu);
    if (proc) tools::kill_tree(*proc);
  });
  std::string message;
  try {
    fetch_ytdlp(
        c.settings().services(), "https://youtu.be/dQw4w9WgXcQ", tool, "top", 10,
        [&](int p, std::string const&) {
          // 10 of 100 gives 4 + 7, so 11 marks the script's own count line; the opening report of
          // 4 must not release the killer too early.
          if (p == 11) counting = true;
        },
        {}, {},
        [&](std::shared_ptr<platform::ChildProcess> const& p) {
          std::lock_guard<std::mutex> l(mu);
          proc = p;
        });
  } catch (CommentsError const& e) {
    message = e.what();
  } catch (...) {
    // Any other failure is the test's to report, with the killer joined first.
    message = describe_current_failure();
  }
  counting = true;  // the run is over either way: the killer need not wait
  // The join comes before the checks because a failing ASSERT leaves the test at once, and
  // destroying a thread that is still joinable ends the whole program.
  killer.join();
  EXPECT_EQ(message, "댓글을 받지 못했습니다. 댓글이 꺼진 영상이거나 주소가 잘못됐을 수 있습니다.");
  auto all = testing::read_pids(pids);
  // One id belongs to the tool and one to its child; both must end, which shows that the kill
  // reached the whole tree. The end may become visible a little later, hence the wait.
  ASSERT_EQ(all.size(), 2u);
  for (int pid : all) EXPECT_TRUE(testing::wait_for([&] { return !testing::is_alive(pid); }, 30)) << pid;
  EXPECT_EQ(c.work_dirs(), 0);
}

}  // namespace
}  // namespace vellomi::comments
