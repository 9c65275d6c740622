/*
 * Pins down what the comment writers put on disk: file names, summary and shortfall lines, and the
 * text, workbook, CSV and HTML outputs. Small builders make rows and metadata, the writers run
 * inside a sandbox folder, and the results are compared with golden bytes or read back through
 * Python scripts, so an independent reader judges the format. Many tests share one set of golden
 * rows and overwrite some of them by index, so the order of those rows matters. The collection
 * time is passed in wherever contents are compared, which keeps the output repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "comments/comment_files.h"
#include "comments_fixture.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"

namespace vellomi::comments {
namespace {

namespace fs = std::filesystem;
using testing::CommentSandbox;

// A top-level row has sub 0 and its bare number as label; a reply repeats the number of its thread
// and counts sub from 1, as in "1-2".
CommentRow top(std::int64_t no, std::string author, std::string text, std::int64_t replies = 0) {
  return CommentRow{.no = no, .sub = 0, .label = std::to_string(no), .author = std::move(author),
                    .text = std::move(text), .replies = replies};
}

CommentRow reply(std::int64_t no, std::int64_t sub, std::string author, std::string text) {
  return CommentRow{.no = no, .sub = sub, .label = std::to_string(no) + "-" + std::to_string(sub),
                    .author = std::move(author), .text = std::move(text)};
}

// A comment_count of 0 leaves nothing to compare the rows with, so it never leads to a gap note.
CommentMeta meta_with(std::int64_t comment_count, bool exact = false) {
  return CommentMeta{.video_id = "dQw4w9WgXcQ", .title = "제목", .comment_count = comment_count,
                     .source = exact ? "api" : "ytdlp", .date_exact = exact};
}

// `tops` top-level rows, then `replies` replies under the first.
CommentRows rows_of(int tops, int replies) {
  // Replies follow their own top-level row at once: rows_of(3, 2) gives the labels 1, 1-1, 1-2, 2,
  // 3. With no top-level rows there are no replies either, whatever number was asked for.
  CommentRows rows;
  for (int i = 1; i <= tops; ++i) {
    rows.push_back(top(i, "a", "t"));
    if (i == 1)
      for (int j = 1; j <= replies; ++j) rows.push_back(reply(1, j, "b", "r"));
  }
  return rows;
}

// Each forbidden character becomes its own underscore, so the six after "그럴까" give six. Dots and
// spaces are trimmed from both ends, and a title with nothing left falls back to "댓글". In the last
// case a cut at 90 characters would leave 89 x's and one space, so the end has to be clean after
// the cut too.
TEST(SafeName, CleansTitlesIntoFileNameStems) {
  struct Case {
    std::string title;
    std::string stem;
  } const cases[] = {
      {"a/b:c", "a_b_c"},
      {"왜*그럴까?\"<>|\\", "왜_그럴까______"},
      {"탭\t줄\n끝", "탭_줄_끝"},
      {"...", "댓글"},
      {" . . ", "댓글"},
      {"", "댓글"},
      {"  ..영상 제목..  ", "영상 제목"},
      {std::string(89, 'x') + "  yyyy", std::string(89, 'x')},
  };
  for (auto const& c : cases) EXPECT_EQ(safe_name(c.title), c.stem) << c.title;

  // The limit of 90 counts characters, not bytes: "가" takes three bytes in UTF-8, so the expected
  // stem is 270 bytes long.
  std::string long_title;
  for (int i = 0; i < 120; ++i) long_title += "가";
  std::string first90;
  for (int i = 0; i < 90; ++i) first90 += "가";
  EXPECT_EQ(safe_name(long_title), first90);
}

// Empty parts must not leave double spaces. The ends of the result are trimmed, while spaces
// inside a part stay.
TEST(Join, KeepsNonEmptyPartsWithOneSpace) {
  EXPECT_EQ(_join({"", "a", "", "b c", ""}), "a b c");
  EXPECT_EQ(_join({"", ""}), "");
  EXPECT_EQ(_join({" a ", ""}), "a");
}

// Replies count towards the received total: 900 + 90 leaves 10 of 1000 missing, or 1 %, and stays
// silent, while 900 + 79 leaves 21, or 2.1 %, and is reported. Small counts pass the same
// threshold easily, as 1 missing of 1 does. Receiving more than the shown count is no gap.
TEST(ShortfallNote, ReportsTheLimitOrAMeaningfulGap) {
  std::string const gap =
      "건을 받았습니다(%d건 모자랍니다). 삭제·숨김 댓글이 섞여 있으면 정상이지만, 잠시 뒤 다시 받으면 채워지는 "
      "경우도 있습니다.";
  struct Case {
    std::int64_t comment_count;
    int tops;
    int replies;
    std::int64_t limit;
    std::string note;
  } const cases[] = {
      {19, 17, 0, 500,
       "유튜브가 표시하는 19건 중 17건을 받았습니다(2건 모자랍니다). 삭제·숨김 댓글이 섞여 있으면 정상이지만, 잠시 "
       "뒤 다시 받으면 채워지는 경우도 있습니다."},
      {1000, 900, 90, 5000, ""},  // 10 missing is below 2 %
      {1000, 900, 79, 5000,
       "유튜브가 표시하는 1000건 중 979건을 받았습니다(21건 모자랍니다). 삭제·숨김 댓글이 섞여 있으면 정상이지만, "
       "잠시 뒤 다시 받으면 채워지는 경우도 있습니다."},
      {1000, 20, 0, 20, "설정한 상한에 걸려 원댓글 20개까지만 받았습니다."},  // the limit note wins
      {0, 5, 0, 500, ""},
      {5, 3, 3, 500, ""},  // more than shown
      {1, 0, 0, 500,
       "유튜브가 표시하는 1건 중 0건을 받았습니다(1건 모자랍니다). 삭제·숨김 댓글이 섞여 있으면 정상이지만, 잠시 뒤 "
       "다시 받으면 채워지는 경우도 있습니다."},
  };
  for (auto const& c : cases) {
    CommentRows rows = rows_of(c.tops, c.replies);
    EXPECT_EQ(shortfall_note(meta_with(c.comment_count), rows, c.limit), c.note)
        << c.comment_count << "/" << rows.size();
  }
}

// Row 0 is a top-level comment and row 2 is the reply 1-2, so the owner count must cover both
// kinds. An empty list still gives a full line of zeros.
TEST(SummaryLine, CountsRowsTopLevelRepliesAndOwner) {
  CommentRows rows = rows_of(3, 2);
  rows[0].is_owner = true;
  rows[2].is_owner = true;
  EXPECT_EQ(summary_line(meta_with(0), rows), "총 5건 (원댓글 3 · 답글 2) · 채널 주인 2건");
  EXPECT_EQ(summary_line(meta_with(0), {}), "총 0건 (원댓글 0 · 답글 0) · 채널 주인 0건");
}

// Tab, line feed and carriage return survive; other control characters and U+FFFE and U+FFFF are
// dropped. A literal "_x0041_" would be read as the letter A by a spreadsheet, so its first
// underscore is itself written as "_x005F_". That needs exactly four hex digits of either case
// between the marks, which is why "_x004_" and "_xZZZZ_" stay as they are.
TEST(XlsxCellText, DropsControlCharactersAndEscapesLiteralEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } const cases[] = {
      {"plain 한글 🎉", "plain 한글 🎉"},
      {std::string("a\x01" "b\x1f" "c\td\ne\rf"), "abc\td\ne\rf"},
      {std::string("nul\0x", 5), "nulx"},
      {"a_x0041_b", "a_x005F_x0041_b"},
      {"_x00ff__x12AB_", "_x005F_x00ff__x005F_x12AB_"},
      {"_x004_ _xZZZZ_ _x", "_x004_ _xZZZZ_ _x"},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD", "||\xEF\xBF\xBD"},
  };
  for (auto const& c : cases) EXPECT_EQ(xlsx_cell_text(c.in), c.out) << c.in;
  // 32767 characters is the most an Excel cell holds, so longer text is cut there.
  EXPECT_EQ(cp_length(xlsx_cell_text(std::string(40000, 'x'))), 32767u);
}

// The rows of the golden text file: pinned owner, "@" names, anonymous, an
// empty text, a multi-line reply and an unplaced reply.
std::pair<CommentMeta, CommentRows> golden_records() {
  // Approximate dates bring the extra note into the outputs, which moves the workbook's header
  // down a row. The metadata's count of 7 is higher than the five rows below, and the summary
  // lines count the rows.
  CommentMeta meta{.video_id = "dQw4w9WgXcQ", .title = "테스트 영상 🎬", .channel = "벨로미 채널",
                   .channel_id = "UCowner", .comment_count = 7, .source = "ytdlp", .date_exact = false};
  CommentRows rows;
  rows.push_back({.no = 1, .sub = 0, .label = "1", .author = "@벨로미", .is_owner = true, .is_pinned = true,
                  .text = "고정 댓글입니다\n둘째 줄", .likes = 120, .replies = 2, .date = "2026-06-01"});
  rows.push_back({.no = 1, .sub = 1, .label = "1-1", .author = "시청자A", .text = "답글 하나", .likes = 3,
                  .date = "2026-06-02"});
  // The name already starts with "@" and the text has a CRLF inside, so this row shows how each
  // format treats both.
  rows.push_back({.no = 1, .sub = 2, .label = "1-2", .author = "@@double", .text = "여러 줄\r\n답글"});
  rows.push_back({.no = 2, .sub = 0, .label = "2", .author = "", .text = "", .date = "2026-05-30"});
  // No row with number 3 and sub 0 exists, so this reply has no parent. It still counts as a
  // reply, giving 2 top-level comments and 3 replies in the summary.
  rows.push_back({.no = 3, .sub = 1, .label = "3-?", .author = "길 잃은 답글", .text = "부모가 없는 답글",
                  .likes = 1, .date = "2026-05-29"});
  return {meta, rows};
}

TEST(WriteTxt, MatchesTheGoldenFileByteForByte) {
  CommentSandbox box;
  auto [meta, rows] = golden_records();
  // Neither folder exists yet, so the writer has to create the whole path, including a name with a
  // space.
  fs::path out = box.root() / "out" / "new folder" / "c - 댓글.txt";
  EXPECT_EQ(write_txt(meta, box.watch_host(), rows, out, "2026-06-27 18:00"), out.string());
  EXPECT_EQ(testing::read_file(out),
            testing::read_file(fs::path(COMMENTS_TEST_DIR) / "golden" / "comments_approx.txt"));
}

// The old file holds 5000 bytes and the new text is far shorter, so leftovers of the old contents
// would show in the comparison. The empty title still takes up its line after the byte order mark,
// and a bare author name gains an "@".
TEST(WriteTxt, ExactDatesHaveNoNoteAndAnExistingFileIsReplaced) {
  CommentSandbox box;
  CommentMeta meta{.title = "", .comment_count = 1, .source = "api", .date_exact = true};
  CommentRows rows = {top(1, "x", "본문")};
  fs::path out = box.root() / "e.txt";
  testing::write_file(out, std::string(5000, 'z'));
  write_txt(meta, box.watch_host(), rows, out, "2026-01-02 03:04");
  std::string const expected =
      "\xEF\xBB\xBF\r\n\r\n수집 2026-01-02 03:04 · 총 1건 (원댓글 1 · 답글 0) · 채널 주인 0건\r\n" +
      std::string(68, '=') + "\r\n\r\n[1] @x\r\n본문\r\n";
  EXPECT_EQ(testing::read_file(out), expected);
  // Nothing of the temporary name stays beside it.
  for (auto const& e : fs::directory_iterator(box.root()))
    EXPECT_FALSE(contains(e.path().filename().string(), ".vellomi-tmp")) << e.path();
}

TEST(Writers, FailWithAFileSystemErrorWhenTheFolderCannotBeMade) {
  CommentSandbox box;
  auto [meta, rows] = golden_records();
  testing::write_file(box.root() / "blocker", "a file, not a folder");
  // A regular file stands where a folder is needed, so the folders cannot be made whatever rights
  // the test runs with.
  fs::path out = box.root() / "blocker" / "sub" / "c.txt";
  EXPECT_THROW(write_txt(meta, box.watch_host(), rows, out), OSError);
  EXPECT_THROW(write_xlsx(meta, box.watch_host(), rows, box.root() / "blocker" / "sub" / "c.xlsx"), OSError);
}

// Runs the openpyxl reader on a workbook and parses what it prints.
Json read_back(fs::path const& xlsx) {
  platform::SpawnOptions o;
  o.argv = {COMMENTS_PYTHON, std::string(COMMENTS_TEST_DIR) + "/read_xlsx.py", xlsx.string()};
  o.stdin_null = true;
  auto p = platform::ChildProcess::spawn(o);
  auto captured = p.communicate(120);
  // A failed exit code is recorded together with the script's error output, but the parse below
  // still runs.
  int code = p.wait();
  EXPECT_EQ(code, 0) << captured.err;
  return Json::parse(captured.out);
}

// Runs the same rows with exact and approximate dates. Exact dates leave row 3 blank and put the
// header on row 4; the approximate note fills row 3 and the header moves to row 5. Everything
// below is addressed relative to the header, so both layouts share the checks.
TEST(WriteXlsx, ReadsBackWithLayoutColoursAndTypes) {
  CommentSandbox box;
  struct Case {
    bool exact;
    int header;  // 1-based row of the header
  } const cases[] = {{true, 4}, {false, 5}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.exact ? "exact" : "approximate");
    auto [meta, rows] = golden_records();
    meta.date_exact = c.exact;
    // Spreadsheets take a leading "=" for a formula, so this text has to be stored as a string.
    // Row 3 below combines a literal escape with a control character.
    rows[1].text = "=1+1";
    rows[3].text = "a_x0041_b\x01!";
    fs::path out = box.root() / (c.exact ? "exact.xlsx" : "approx.xlsx");
    testing::write_file(out, "old contents");
    EXPECT_EQ(write_xlsx(meta, box.watch_host(), rows, out, "2026-06-27 18:00"), out.string());
    Json wb = read_back(out);

    EXPECT_EQ(wb["sheets"], Json::array({"댓글"}));
    Json const& cells = wb["cells"];
    // This must stop the test on a mismatch, because the cell lookups below index the array
    // without checking. Five rows make 9 lines with exact dates and 10 with approximate ones.
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(c.header + rows.size()));
    // Takes 1-based spreadsheet positions, so cell(1, 1) is A1.
    auto cell = [&](int row, int col) -> Json const& { return cells[row - 1][col - 1]; };

    EXPECT_EQ(cell(1, 1)["value"], "테스트 영상 🎬");
    EXPECT_TRUE(cell(1, 1)["bold"].get<bool>());
    EXPECT_EQ(cell(1, 1)["size"], 14);
    EXPECT_EQ(cell(1, 1)["font"], "FF1B2430");
    EXPECT_EQ(cell(2, 1)["value"],
              "벨로미 채널 · https://www.youtube.com/watch?v=dQw4w9WgXcQ · 수집 2026-06-27 18:00 · "
              "총 5건 (원댓글 2 · 답글 3) · 채널 주인 1건");
    EXPECT_EQ(cell(2, 1)["size"], 10);
    EXPECT_EQ(cell(2, 1)["font"], "FF6B7280");
    EXPECT_TRUE(cell(2, 2)["value"].is_null());  // nothing merged, the line runs over
    if (c.exact) {
      EXPECT_TRUE(cell(3, 1)["value"].is_null());
    } else {
      EXPECT_EQ(cell(3, 1)["value"], std::string("⚠ ") + APPROX_NOTE);
      EXPECT_EQ(cell(3, 1)["font"], "FF9A5B00");
      EXPECT_EQ(cell(3, 1)["size"], 10);
    }

    char const* headers[] = {"#", "구분", "작성자", "채널 주인", "댓글 내용", "좋아요", "답글", "작성일"};
    for (int col = 1; col <= 8; ++col) {
      Json const& h = cell(c.header, col);
      EXPECT_EQ(h["value"], headers[col - 1]);
      EXPECT_TRUE(h["bold"].get<bool>());
      EXPECT_EQ(h["font"], "FFFFFFFF");
      EXPECT_EQ(h["fill"], "solid");
      EXPECT_EQ(h["fill_color"], "FF15325E");
      EXPECT_EQ(h["h"], "center");
      EXPECT_EQ(h["v"], "center");
    }
    EXPECT_EQ(wb["heights"][std::to_string(c.header)], 22);
    double const widths[] = {8, 10, 24, 11, 78, 9, 8, 19};
    // Accepts a width up to one unit above the nominal one, so a small padding in the stored value
    // does not fail the test.
    for (int col = 0; col < 8; ++col) {
      EXPECT_GE(wb["widths"][col].get<double>(), widths[col]);
      EXPECT_LT(wb["widths"][col].get<double>(), widths[col] + 1);
    }

    // The owner's pinned top-level row: rose across A to H, D bold.
    int const owner = c.header + 1;
    EXPECT_EQ(cell(owner, 1)["value"], "1");
    // Labels are strings even when they look like numbers, since the same column holds "1-1" and
    // "3-?". Likes and reply counts further on are real numbers.
    EXPECT_EQ(cell(owner, 1)["type"], "s");
    EXPECT_EQ(cell(owner, 2)["value"], "📌 고정");
    EXPECT_EQ(cell(owner, 3)["value"], "@벨로미");
    EXPECT_EQ(cell(owner, 4)["value"], "채널 주인");
    EXPECT_EQ(cell(owner, 5)["value"], "고정 댓글입니다\n둘째 줄");
    EXPECT_EQ(cell(owner, 6)["value"], 120);
    EXPECT_EQ(cell(owner, 6)["type"], "n");
    EXPECT_EQ(cell(owner, 7)["value"], 2);
    EXPECT_EQ(cell(owner, 8)["value"], "2026-06-01");
    for (int col = 1; col <= 8; ++col) {
      Json const& x = cell(owner, col);
      EXPECT_EQ(x["fill"], "solid") << col;
      EXPECT_EQ(x["fill_color"], "FFF7E7EA") << col;
      EXPECT_EQ(x["font"], "FF8A2030") << col;
      EXPECT_EQ(x["size"], 10) << col;
      EXPECT_EQ(x["bold"].get<bool>(), col == 4) << col;
      EXPECT_EQ(x["bottom"], "thin") << col;
      EXPECT_EQ(x["bottom_color"], "FFE2E5EA") << col;
      EXPECT_EQ(x["v"], "top") << col;
    }
    // Short columns are centred; author, text and date carry no horizontal alignment at all.
    for (int col : {1, 2, 4, 6, 7}) EXPECT_EQ(cell(owner, col)["h"], "center") << col;
    for (int col : {3, 5, 8}) EXPECT_TRUE(cell(owner, col)["h"].is_null()) << col;
    EXPECT_TRUE(cell(owner, 5)["wrap"].get<bool>());

    // A plain reply: ink, no fill, "=" kept as text, empty reply count.
    int const plain = c.header + 2;
    // Reply 1-1 comes right after its thread's first row. Its reply count stays empty instead of
    // 0, because only top-level rows show one.
    EXPECT_EQ(cell(plain, 2)["value"], "└ 답글");
    EXPECT_EQ(cell(plain, 5)["value"], "=1+1");
    EXPECT_EQ(cell(plain, 5)["type"], "s");
    EXPECT_TRUE(cell(plain, 4)["value"].is_null());
    EXPECT_TRUE(cell(plain, 7)["value"].is_null());
    for (int col = 1; col <= 8; ++col) {
      EXPECT_TRUE(cell(plain, col)["fill"].is_null()) << col;
      EXPECT_EQ(cell(plain, col)["font"], "FF1B2430") << col;
      EXPECT_EQ(cell(plain, col)["bottom"], "thin") << col;
      EXPECT_FALSE(cell(plain, col)["bold"].get<bool>()) << col;
    }
    // The empty-author top-level row with a zero reply count, and the text
    // that reads back exactly as written.
    int const anon = c.header + 4;
    // This is the fourth golden row, labelled "2". Being top-level it shows a reply count of 0,
    // where a reply would have an empty cell.
    EXPECT_EQ(cell(anon, 2)["value"], "원댓글");
    EXPECT_EQ(cell(anon, 7)["value"], 0);
    // The control character is gone and the literal "_x0041_" is back unchanged once its escape
    // has been decoded.
    EXPECT_EQ(cell(anon, 5)["excel"], "a_x0041_b!");
    EXPECT_EQ(cell(c.header + 5, 1)["value"], "3-?");

    // The freeze point is the first data row, so the header and all above it stay in view: A5 with
    // exact dates, A6 otherwise. The filter spans the header to the last row, A4:H9 or A5:H10.
    std::string const first_data = "A" + std::to_string(c.header + 1);
    EXPECT_EQ(wb["freeze"], first_data);
    EXPECT_EQ(wb["filter"], "A" + std::to_string(c.header) + ":H" + std::to_string(c.header + rows.size()));
    EXPECT_EQ(wb["merged"], Json::array());
  }
}

// Runs Python's own CSV or HTML reader on a file and parses what it prints.
Json read_text_back(char const* kind, fs::path const& file) {
  // Works like read_back, with kind ("csv" or "html") telling the script which reader to use.
  platform::SpawnOptions o;
  o.argv = {COMMENTS_PYTHON, std::string(COMMENTS_TEST_DIR) + "/read_text_files.py", kind, file.string()};
  o.stdin_null = true;
  auto p = platform::ChildProcess::spawn(o);
  auto captured = p.communicate(120);
  int code = p.wait();
  EXPECT_EQ(code, 0) << captured.err;
  return Json::parse(captured.out);
}

// A comment written to break out of a CSV field or of the page's markup.
constexpr char HOSTILE[] =
    "</p></li></ol><script>alert(1)</script><img src=\"http://127.0.0.1:9/x.png\" onerror=alert(2)>"
    " & &amp; 'single' \"double\", comma\r\nnext line";

CommentFilePaths all_paths(fs::path const& dir) {
  // Asks for all four outputs in one folder; a test that needs a different set changes a path or
  // builds its own.
  return {.xlsx = dir / "c - 댓글.xlsx", .txt = dir / "c - 댓글.txt", .csv = dir / "c - 댓글.csv",
          .html = dir / "c - 댓글.html"};
}

TEST(WriteFiles, CsvReadsBackAsTheWorkbooksTable) {
  CommentSandbox box;
  auto [meta, rows] = golden_records();
  // The text holds a comma, double quotes and a CRLF, so it only returns as one field if the
  // quoting is right.
  rows[3].text = HOSTILE;
  CommentFilesWritten made =
      write_files(meta, box.watch_host(), CommentTable(rows), all_paths(box.root() / "out"), "2026-06-27 18:00");
  ASSERT_TRUE(made.csv);
  std::string const raw = testing::read_file(*made.csv);
  Json back = read_text_back("csv", *made.csv);
  EXPECT_TRUE(back["bom"].get<bool>());
  EXPECT_TRUE(back["crlf"].get<bool>()) << raw;
  // Line breaks inside a field come back as they were, "\n" or "\r\n", though records end in CRLF.
  // Names starting with "@" gain an apostrophe in front. Replies have an empty reply count, while
  // unset likes are written as 0.
  Json const expected = Json::array({
      {"#", "구분", "작성자", "채널 주인", "댓글 내용", "좋아요", "답글", "작성일"},
      {"1", "📌 고정", "'@벨로미", "채널 주인", "고정 댓글입니다\n둘째 줄", "120", "2", "2026-06-01"},
      {"1-1", "└ 답글", "시청자A", "", "답글 하나", "3", "", "2026-06-02"},
      {"1-2", "└ 답글", "'@@double", "", "여러 줄\r\n답글", "0", "", ""},
      {"2", "원댓글", "", "", HOSTILE, "0", "0", "2026-05-30"},
      {"3-?", "└ 답글", "길 잃은 답글", "", "부모가 없는 답글", "1", "", "2026-05-29"},
  });
  EXPECT_EQ(back["rows"], expected) << raw;
}

// Only the first character decides: "=", "+", "-", "@" or a tab there puts an apostrophe in front,
// so a spreadsheet shows the text instead of evaluating it. "1 = 1" has its sign further in and
// stays unchanged.
TEST(WriteFiles, CsvTextsThatASpreadsheetWouldRunStayText) {
  CommentSandbox box;
  struct Case {
    std::string text;
    std::string read;
  } const cases[] = {
      {"=HYPERLINK(\"http://127.0.0.1:9\",\"x\")", "'=HYPERLINK(\"http://127.0.0.1:9\",\"x\")"},
      {"+1+1", "'+1+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(1,2)", "'@SUM(1,2)"},
      {"\t=1", "'\t=1"},
      {"1 = 1", "1 = 1"},
      {"평범한 댓글", "평범한 댓글"},
  };
  CommentRows rows;
  for (auto const& c : cases) rows.push_back(top(static_cast<std::int64_t>(rows.size()) + 1, "작성자", c.text));
  CommentFilesWritten made =
      write_files(meta_with(0), box.watch_host(), CommentTable(rows), all_paths(box.root()), "2026-06-27 18:00");
  Json back = read_text_back("csv", *made.csv);
  ASSERT_EQ(back["rows"].size(), std::size(cases) + 1);
  // Row 0 of the result is the header, hence i + 1; index 4 is the comment text column.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(back["rows"][i + 1][4], cases[i].read) << cases[i].text;
}

TEST(WriteFiles, HtmlNestsThreadsEscapesEveryTextAndLoadsNothing) {
  CommentSandbox box;
  auto [meta, rows] = golden_records();
  // Markup goes into the title, the channel, a comment and an author name, so each place where
  // outside text enters the page is tried.
  meta.title = "<script>alert('제목')</script> & 영상";
  meta.channel = "<b>채널</b>";
  rows[1].text = HOSTILE;
  rows[3].author = "<img src=x onerror=alert(3)>";
  CommentFilesWritten made =
      write_files(meta, box.watch_host(), CommentTable(rows), all_paths(box.root() / "out"), "2026-06-27 18:00");
  ASSERT_TRUE(made.html);
  std::string const raw = testing::read_file(*made.html);
  Json page = read_text_back("html", *made.html);
  // The hostile texts contain an image address and a script, yet the parsed page must list nothing
  // to load and leave no tag open.
  EXPECT_EQ(page["loads"], Json::array()) << raw;
  EXPECT_EQ(page["open"], 0);
  for (auto const& tag : page["tags"])
    EXPECT_TRUE(contains("html head meta title style body main h1 p ol li div span", tag.get<std::string>()))
        << tag;
  EXPECT_EQ(page["title"], meta.title);
  EXPECT_EQ(page["h1"], meta.title);

  // Three threads: the first with its two replies; the reply whose thread is
  // unknown stands on its own.
  Json const& threads = page["threads"];
  // Five rows become three threads: "1" takes in its two replies, "2" has none, and "3-?" stands
  // alone. The test stops here on any other count, as the checks below index into the list.
  ASSERT_EQ(threads.size(), 3u) << raw;
  EXPECT_EQ(threads[0]["label"], "1");
  EXPECT_EQ(threads[0]["who"], "@벨로미");
  EXPECT_TRUE(threads[0]["owner"].get<bool>());
  EXPECT_EQ(threads[0]["text"], "고정 댓글입니다\n둘째 줄");
  ASSERT_EQ(threads[0]["replies"].size(), 2u);
  EXPECT_EQ(threads[0]["replies"][0]["label"], "1-1");
  EXPECT_EQ(threads[0]["replies"][0]["text"], HOSTILE);
  EXPECT_EQ(threads[0]["replies"][1]["who"], "@@double");
  EXPECT_EQ(threads[1]["label"], "2");
  EXPECT_EQ(threads[1]["who"], "<img src=x onerror=alert(3)>");
  EXPECT_EQ(threads[1]["replies"], Json::array());
  EXPECT_EQ(threads[2]["label"], "3-?");
  EXPECT_EQ(threads[2]["text"], "부모가 없는 답글");
}

// Paths left unset for CSV and HTML mean those files are not written, and their entries in the
// result stay empty.
TEST(WriteFiles, WritesOnlyWhatIsAskedAndTheSameTextFile) {
  CommentSandbox box;
  auto [meta, rows] = golden_records();
  fs::path const dir = box.root() / "only";
  CommentFilesWritten made = write_files(meta, box.watch_host(), CommentTable(rows),
                                         {.xlsx = dir / "c - 댓글.xlsx", .txt = dir / "c - 댓글.txt"},
                                         "2026-06-27 18:00");
  EXPECT_EQ(made.xlsx, (dir / "c - 댓글.xlsx").string());
  EXPECT_FALSE(made.csv);
  EXPECT_FALSE(made.html);
  EXPECT_EQ(testing::read_file(made.txt),
            testing::read_file(fs::path(COMMENTS_TEST_DIR) / "golden" / "comments_approx.txt"));
  std::vector<std::string> names;
  for (auto const& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing. The exact
  // list also rules out leftover temporary files.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c - 댓글.txt", "c - 댓글.xlsx"}));
  // Approximate dates put the header on row 5, so five comments make ten rows.
  EXPECT_EQ(read_back(dir / "c - 댓글.xlsx")["cells"].size(), 5 + rows.size());
}

// Only the CSV path is blocked. The error must reach the caller, and the workbook must still be in
// place afterwards, so a failure in one output does not undo another.
TEST(WriteFiles, AFailedCsvKeepsTheWorkbookAndFailsWithTheFileSystemError) {
  CommentSandbox box;
  auto [meta, rows] = golden_records();
  testing::write_file(box.root() / "blocker", "a file, not a folder");
  CommentFilePaths paths = all_paths(box.root() / "ok");
  paths.csv = box.root() / "blocker" / "c.csv";
  EXPECT_THROW(write_files(meta, box.watch_host(), CommentTable(rows), paths), OSError);
  EXPECT_TRUE(fs::is_regular_file(paths.xlsx));
}

}  // namespace
}  // namespace vellomi::comments
