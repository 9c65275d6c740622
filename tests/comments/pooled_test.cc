// The compact path (pooled comments, compact rows) against the full records:
// the same rows, the same workbook and the same text file, byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "comments/comment_files.h"
#include "comments/comment_table.h"
#include "comments/ytdlp_comments.h"
#include "comments_fixture.h"
#include "core/errors.h"
#include "platform/process.h"

namespace vellomi::comments {
namespace {

namespace fs = std::filesystem;
using testing::CommentSandbox;

constexpr char COLLECTED[] = "2026-06-27 18:00";

fs::path golden(char const* name) { return fs::path(COMMENTS_TEST_DIR) / "golden" / name; }

// Every shown field of a row on one line, to compare whole groupings.
std::vector<std::string> shown(CommentRows const& rows) {
  std::vector<std::string> out;
  for (auto const& r : rows)
    out.push_back(std::to_string(r.no) + "|" + std::to_string(r.sub) + "|" + r.label + "|" + r.author + "|" +
                  std::to_string(r.is_owner) + std::to_string(r.is_pinned) + "|" + std::to_string(r.likes) + "|" +
                  std::to_string(r.replies) + "|" + r.date + "|" + r.text);
  return out;
}

// The parts of a workbook as Python's zipfile reads them, all but the
// properties part, which holds the time it was written.
Json parts_of(fs::path const& xlsx) {
  platform::SpawnOptions o;
  o.argv = {COMMENTS_PYTHON, "-c",
            "import json, sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "print(json.dumps({n: z.read(n).decode('utf-8') for n in z.namelist() if n != 'docProps/core.xml'}))\n",
            xlsx.string()};
  o.stdin_null = true;
  auto p = platform::ChildProcess::spawn(o);
  auto captured = p.communicate(120);
  EXPECT_EQ(p.wait(), 0) << captured.err;
  return Json::parse(captured.out);
}

struct Both {
  CommentMeta meta;
  CommentRows full;
  CommentTable compact;
};

Both read_both(settings::Services const& services, fs::path const& file, int limit) {
  std::string const url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  InfoFile info = read_info_file(file);
  auto [pooled_info, pooled] = read_info_pooled(file);
  EXPECT_TRUE(pooled_info.comments.empty());
  CommentMeta meta = meta_of(info, url, services.youtube_short_host);
  CommentMeta const pooled_meta = meta_of(pooled_info, url, services.youtube_short_host);
  EXPECT_EQ(pooled_meta.video_id, meta.video_id);
  EXPECT_EQ(pooled_meta.title, meta.title);
  EXPECT_EQ(pooled_meta.channel, meta.channel);
  EXPECT_EQ(pooled_meta.comment_count, meta.comment_count);
  return {meta, group_rows(info.comments, limit), group_table(std::move(pooled), limit)};
}

// Replies to replies, a loop, a reply before its comment, a reply with no
// comment, repeated ids, missing and null members, numbers as texts, escaped
// and raw emoji, white space of both kinds at both ends, line breaks,
// control characters, a long text and elements that are not objects.
TEST(PooledComments, WriteTheSameFilesAsFullRecordsOnAwkwardRows) {
  CommentSandbox box;
  fs::path const file = golden("awkward.info.json");
  for (int limit : {500, 3, 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    Both b = read_both(box.settings().services(), file, limit);
    std::string const& watch_host = box.settings().services().youtube_watch_host;
    ASSERT_FALSE(b.full.empty());
    EXPECT_EQ(shown(b.compact.to_rows()), shown(b.full));
    EXPECT_EQ(summary_line(b.meta, b.compact), summary_line(b.meta, b.full));
    EXPECT_EQ(shortfall_note(b.meta, b.compact, limit), shortfall_note(b.meta, b.full, limit));

    fs::path const dir = box.root() / std::to_string(limit);
    write_txt(b.meta, watch_host, b.full, dir / "full.txt", COLLECTED);
    write_txt(b.meta, watch_host, b.compact, dir / "compact.txt", COLLECTED);
    EXPECT_EQ(testing::read_file(dir / "compact.txt"), testing::read_file(dir / "full.txt"));
    write_xlsx(b.meta, watch_host, b.full, dir / "full.xlsx", COLLECTED);
    write_xlsx(b.meta, watch_host, b.compact, dir / "compact.xlsx", COLLECTED);
    Json const parts = parts_of(dir / "compact.xlsx");
    EXPECT_EQ(parts, parts_of(dir / "full.xlsx"));

    if (limit == 500) {
      EXPECT_EQ(testing::read_file(dir / "compact.txt"), testing::read_file(golden("awkward.txt")));
      ASSERT_TRUE(parts.contains("xl/worksheets/sheet1.xml"));
      EXPECT_EQ(parts["xl/worksheets/sheet1.xml"].get<std::string>(),
                testing::read_file(golden("awkward_sheet1.xml")));
    }
  }
}

// Generated threads with few distinct ids, so repeats, loops, missing
// parents and unplaced replies are common.
TEST(GroupTable, MatchesGroupRowsOnGeneratedThreads) {
  CommentSandbox box;
  std::mt19937 rng(20261221);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Json list = Json::array();
    int const n = 1 + pick(60);
    for (int i = 0; i < n; ++i) {
      std::string const head = "t" + std::to_string(pick(12));
      std::string id = pick(3) == 0 ? head : head + "." + std::to_string(pick(8));
      std::string parent;
      switch (pick(5)) {
        case 0: parent = "root"; break;
        case 1: parent = ""; break;
        case 2: parent = head; break;
        default: parent = "t" + std::to_string(pick(12)) + "." + std::to_string(pick(8)); break;
      }
      Json extra = {{"like_count", pick(4)}, {"author_is_uploader", pick(6) == 0}, {"timestamp", 1750000000 + pick(400000)}};
      if (pick(7) == 0) extra["timestamp"] = nullptr;
      std::string text = std::string(pick(3) == 0 ? " " : "") + "글 " + std::to_string(i) + (pick(3) == 0 ? "\n" : "");
      list.push_back(testing::yt_comment(id, parent, text, extra));
    }
    fs::path const file = box.root() / ("r" + std::to_string(round) + ".info.json");
    testing::write_file(file, Json{{"title", "생성"}, {"comments", list}}.dump());
    for (int limit : {1, 2, 5, 500}) {
      Both b = read_both(box.settings().services(), file, limit);
      EXPECT_EQ(shown(b.compact.to_rows()), shown(b.full)) << "limit " << limit;
      EXPECT_EQ(summary_line(b.meta, b.compact), summary_line(b.meta, b.full));
    }
  }
}

// Dates are made once per local day: days with a clock change (a zone rule
// with daylight saving, no zone files needed) must still come out as the
// time-by-time dates do.
TEST(ReadInfoPooled, DatesMatchTheFullReaderAcrossClockChanges) {
  CommentSandbox box;
  ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  ::tzset();
  Json list = Json::array();
  int i = 0;
  // Every 37 minutes over two days around each change of 2025, and times
  // before 1970.
  for (std::int64_t around : {1741500000LL, 1762063200LL, -86400LL * 3})
    for (std::int64_t t = around - 86400; t < around + 86400; t += 37 * 60, ++i)
      list.push_back(testing::yt_comment("c" + std::to_string(i), "root", "글", {{"timestamp", t}}));
  fs::path const file = box.root() / "dst.info.json";
  testing::write_file(file, Json{{"comments", list}}.dump());
  Both b = read_both(box.settings().services(), file, 100000);
  testing::use_korean_time();
  ASSERT_EQ(b.full.size(), static_cast<std::size_t>(i));
  EXPECT_EQ(shown(b.compact.to_rows()), shown(b.full));
}

// Threads over many days, so parsers of different batches meet the same
// dates in different orders: replies, replies to replies, owner and pinned
// comments, a reply before its comment.
fs::path many_days(fs::path const& dir) {
  Json list = Json::array();
  for (int t = 0; t < 40; ++t) {
    std::string const head = "h" + std::to_string(t);
    Json extra = {{"timestamp", 1700000000 + t * 86400 * 3 + t * 977}, {"is_pinned", t == 0},
                  {"author_is_uploader", t % 9 == 4}, {"like_count", t * 7}};
    if (t == 11) list.push_back(testing::yt_comment(head + ".early", head, "먼저 온 답글"));
    if (t == 5) {
      // Nested deeper than a chunk's outline follows, with brackets and
      // commas in its strings.
      Json deep = Json::array({"],\"[{,"});
      for (int d = 0; d < 12; ++d) deep = Json::array({deep, Json::object({{"k,", "}"}})});
      extra["deep"] = deep;
    }
    list.push_back(testing::yt_comment(head, "root", "원댓글 " + std::to_string(t) + " \"따옴표\"\n둘째 줄 😂", extra));
    std::string last = head;
    for (int r = 0; r < t % 5; ++r) {
      std::string const id = head + "." + std::to_string(r);
      Json rx = {{"timestamp", 1700000000 + (t * 13 + r * 29) % 90 * 86400}, {"author_is_uploader", r == 2}};
      list.push_back(testing::yt_comment(id, r % 2 ? last : head, "답글 \\ " + std::to_string(r), rx));
      last = id;
    }
  }
  fs::path const file = dir / "days.info.json";
  testing::write_file(file, Json{{"id", "dQw4w9WgXcQ"}, {"title", "여러 날"}, {"comment_count", 130}, {"comments", list}}
                                .dump());
  return file;
}

// However the reader cuts and spreads the list, every file comes out as the
// full records make it: the text file, the CSV and the page byte for byte,
// the workbook part for part (all but the properties part, which holds the
// time it was written).
TEST(ReadInfoPooled, AnyBatchingWritesTheFilesOfTheFullRecords) {
  CommentSandbox box;
  std::string const url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  settings::Services const& services = box.settings().services();
  struct Way {
    std::size_t batch_bytes;
    unsigned parsers;
  } const ways[] = {{3, 1}, {7, 3}, {700, 2}, {5000, 4}, {4u << 20, 0}};
  for (fs::path const& file : {golden("awkward.info.json"), many_days(box.root())}) {
    InfoFile info = read_info_file(file);
    CommentMeta const meta = meta_of(info, url, services.youtube_short_host);
    for (int limit : {500, 7, 1}) {
      SCOPED_TRACE(file.filename().string() + ", limit " + std::to_string(limit));
      fs::path const dir = box.root() / (file.stem().string() + std::to_string(limit));
      CommentRows const full = group_rows(info.comments, limit);
      CommentFilePaths const today{.xlsx = dir / "t.xlsx", .txt = dir / "t.txt", .csv = dir / "t.csv", .html = dir / "t.html"};
      write_xlsx(meta, services.youtube_watch_host, full, today.xlsx, COLLECTED);
      write_txt(meta, services.youtube_watch_host, full, today.txt, COLLECTED);
      write_files(meta, services.youtube_watch_host, CommentTable(full),
                  {.xlsx = dir / "made.xlsx", .txt = dir / "made.txt", .csv = today.csv, .html = today.html},
                  COLLECTED);
      Json const parts = parts_of(today.xlsx);
      for (Way const& way : ways) {
        SCOPED_TRACE("batches of " + std::to_string(way.batch_bytes) + " on " + std::to_string(way.parsers));
        auto [pooled_info, pooled] = read_info_pooled(file, {.batch_bytes = way.batch_bytes, .parsers = way.parsers});
        CommentTable const table = group_table(std::move(pooled), limit);
        ASSERT_EQ(shown(table.to_rows()), shown(full));
        CommentFilePaths const now{.xlsx = dir / "n.xlsx", .txt = dir / "n.txt", .csv = dir / "n.csv", .html = dir / "n.html"};
        write_files(meta_of(pooled_info, url, services.youtube_short_host), services.youtube_watch_host, table,
                    now, COLLECTED);
        EXPECT_EQ(testing::read_file(now.txt), testing::read_file(today.txt));
        EXPECT_EQ(testing::read_file(*now.csv), testing::read_file(*today.csv));
        EXPECT_EQ(testing::read_file(*now.html), testing::read_file(*today.html));
        EXPECT_EQ(parts_of(now.xlsx), parts);
      }
    }
  }
}

TEST(ReadInfoPooled, FailsOnBrokenJsonAsTheFullReaderDoes) {
  CommentSandbox box;
  fs::path const file = box.root() / "broken.info.json";
  for (std::string broken : {"", "[]", "{\"comments\": [{\"id\": \"a\"}", "{\"title\": }", "{\"comments\": [1,,2]}",
                             "{\"title\": \"open"}) {
    testing::write_file(file, broken);
    EXPECT_THROW(read_info_pooled(file), Error) << broken;
    // Also when every element is a batch of its own and parsers race.
    EXPECT_THROW(read_info_pooled(file, {.batch_bytes = 1, .parsers = 3}), Error) << broken;
  }
  testing::write_file(file, "{\"comments\": []}");
  EXPECT_TRUE(read_info_pooled(file).second.list.empty());
}

TEST(TextPool, KeepsEveryTextWhereItWasPut) {
  TextPool pool;
  std::vector<std::pair<std::string_view, std::string>> kept;
  for (int i = 0; i < 3000; ++i) {
    // Texts past a block's size get blocks of their own.
    std::string text = i % 1000 == 999 ? std::string(9u << 20, 'x') : "텍스트 " + std::to_string(i);
    kept.emplace_back(pool.add(text), text);
  }
  for (auto const& [view, text] : kept) EXPECT_EQ(view, text);
  EXPECT_TRUE(pool.add("").empty());
}

// A text is taken as it is only when the cell would hold it unchanged, and
// a character the cell changes is seen wherever it sits: at the start, in
// the middle or at the end of a block of bytes looked at together, or in
// the bytes after the last whole block.
TEST(XlsxCellReady, SeesWhatACellChangesAtEveryPlace) {
  struct Case {
    std::string_view part;
    bool ready;
  } const cases[] = {
      {"\t", true},          {"\n", true},         {"\r", true},          {"\x01", false},
      {"\x1f", false},       {"_x", false},         {"_y", true},           {"\xEF\xBF\xBE", false},
      {"\xEF\xBF\xBF", false}, {"\xEF\xB8\x8F", true}, {"\xEF\xBB\xBF", true}, {"~\x7f", true},
  };
  std::string const plain = "가나다 abc ❤️ 라마바사 0123456789 아자차카타파하";
  for (Case const& c : cases) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      std::string text = plain.substr(0, at);
      text += c.part;
      text += plain.substr(at);
      SCOPED_TRACE(::testing::PrintToString(text));
      EXPECT_EQ(xlsx_cell_ready(text), c.ready);
    }
  }
  EXPECT_TRUE(xlsx_cell_ready(plain));
  EXPECT_TRUE(xlsx_cell_ready(std::string(32767, 'x')));
  EXPECT_FALSE(xlsx_cell_ready(std::string(32768, 'x')));
}

TEST(CommentTable, MadeRowsAreViewedAsTheyAre) {
  CommentRows rows = {{.no = 1, .label = "1", .author = "가", .is_owner = true, .text = "본문", .replies = 1},
                      {.no = 1, .sub = 1, .label = "1-1", .text = "답글"}};
  CommentTable table(rows);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.tops(), 1);
  EXPECT_EQ(table.owners(), 1);
  EXPECT_EQ(shown(table.to_rows()), shown(rows));
  EXPECT_TRUE(CommentTable().empty());
}

}  // namespace
}  // namespace vellomi::comments
