// The history store on its own: search by any part of a title or an
// address (Korean down to one syllable), order, removal, its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history.h"
#include "settings/notices.h"
#include "support/sandbox.h"

namespace vellomi::history {
namespace {

namespace fs = std::filesystem;

// Drives the History class directly, with no engine or job manager around it. Tests build entries,
// mostly through done(), put them in with add() or import_once(), and compare the titles that
// search() returns, order included, by way of titles(). The fixture gives each test a sandbox, a
// file path inside it and the notices a History needs. Tests about what stays on disk end the
// block that holds the first History before they open a second on the same file.
std::vector<std::string> titles(std::vector<Entry> const& entries) {
  std::vector<std::string> out;
  for (auto const& e : entries) out.push_back(e.title);
  return out;
}

// Entries made without a time all end at 1000, so where these tests expect the newest first, the
// order of adding decides and not the end time.
Entry done(std::string title, std::string url, double at = 1000) {
  return Entry{.title = std::move(title), .url = std::move(url), .files = {"/v/a.mp4"}, .ended_at = at,
               .outcome = "done"};
}

// The sandbox must stay the first member: file and notices are initialised from it in declaration
// order, and it is destroyed after them.
struct HistoryTest : ::testing::Test {
  testing::Sandbox box;
  fs::path file = box.root() / HISTORY_FILE_NAME;
  settings::ScreenNotices& notices = box.settings().notices();
};

TEST_F(HistoryTest, FindsAnyPartOfTitleOrAddressNewestFirst) {
  History h(file, notices);
  h.add(done("강아지 산책 브이로그", "https://www.youtube.com/watch?v=AAAAAAAAAAA"));
  h.add(done("고양이와 강아지", "https://www.youtube.com/watch?v=BBBBBBBBBBB"));
  h.add(done("Lo-Fi Study Beats", "https://youtu.be/CCCCCCCCCCC"));
  h.add(done("100% \"진짜\" 후기_모음", "https://example.com/clip.mp4"));
  // Expected titles are listed newest first. "강" is in two titles, and "고양이와 강아지" leads because it
  // was added after "강아지 산책 브이로그". "강아지 OR 고양이" finds nothing because no title holds that very
  // text, although both words occur.
  struct Case {
    char const* query;
    std::vector<std::string> expected;
  } const cases[] = {
      {"강", {"고양이와 강아지", "강아지 산책 브이로그"}},  // one syllable
      {"강아", {"고양이와 강아지", "강아지 산책 브이로그"}},
      {"산책 브이", {"강아지 산책 브이로그"}},  // the space is part of the text
      {"양이와", {"고양이와 강아지"}},
      {"study", {"Lo-Fi Study Beats"}},  // A to Z in either case
      {"LO-FI", {"Lo-Fi Study Beats"}},
      {"youtu.be", {"Lo-Fi Study Beats"}},  // the address
      {"v=BBB", {"고양이와 강아지"}},
      {"F", {"Lo-Fi Study Beats"}},
      {"  산책  ", {"강아지 산책 브이로그"}},  // spaces around are no part of it
      // Characters that mean something to SQL or to the index are text.
      {"% \"진", {"100% \"진짜\" 후기_모음"}},
      {"\"", {"100% \"진짜\" 후기_모음"}},
      {"_", {"100% \"진짜\" 후기_모음"}},
      {"%", {"100% \"진짜\" 후기_모음"}},
      {"강아지 OR 고양이", {}},
      {"강* ", {}},
      {"산책 브이로그 2", {}},
      {"없는말", {}},
      {"', '')); DROP TABLE entries; --", {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(titles(h.search(c.query)), c.expected);
  }
  // All four entries are still there after the query that spells out a DROP TABLE.
  EXPECT_EQ(h.count(), 4);
  // No text: the newest, at most as many as asked.
  EXPECT_EQ(titles(h.search("", 2)), (std::vector<std::string>{"100% \"진짜\" 후기_모음", "Lo-Fi Study Beats"}));
  EXPECT_EQ(h.search("").size(), 4u);
}

// The screen shows an address with its escapes read as text; it is found so.
TEST_F(HistoryTest, AnAddressIsFoundAsTheScreenShowsIt) {
  History h(file, notices);
  // The title is English, so the Korean queries below can only match the address, whose escapes
  // read as "강변 야경".
  h.add(done("Night walk", "https://e.com/v/%EA%B0%95%EB%B3%80%20%EC%95%BC%EA%B2%BD.mp4"));
  h.add(done("Broken escape", "https://e.com/v/%FF%FE.mp4?x=%0A"));
  // "%EA" finds nothing because the first address is searched in its readable form, where that
  // escape no longer appears. "%ff%fe" does match, in either case, because those bytes are not
  // UTF-8 and the escapes stay as written.
  struct Case {
    char const* query;
    std::vector<std::string> expected;
  } const cases[] = {
      {"경", {"Night walk"}},
      {"야경", {"Night walk"}},
      {"변 야경", {"Night walk"}},
      {"v/강변", {"Night walk"}},
      {"%ff%fe", {"Broken escape"}},  // no UTF-8 behind the escapes: as it is
      {"%EA", {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(titles(h.search(c.query)), c.expected);
  }
  EXPECT_EQ(h.search("야경").at(0).url, "https://e.com/v/%EA%B0%95%EB%B3%80%20%EC%95%BC%EA%B2%BD.mp4")
      << "the address itself is kept as it came";
}

TEST_F(HistoryTest, LimitHoldsOnEveryPathOfTheSearch) {
  History h(file, notices);
  // The entries are numbered 0 to 29, so the newest seven are 29 down to 23.
  for (int i = 0; i < 30; ++i) h.add(done("강아지 " + std::to_string(i), "https://e.com/" + std::to_string(i)));
  // No text, one syllable, two and three: the limit and the order must hold for each length of
  // query.
  for (char const* query : {"", "강", "강아", "강아지"}) {
    SCOPED_TRACE(query);
    auto found = h.search(query, 7);
    ASSERT_EQ(found.size(), 7u);
    EXPECT_EQ(found.front().title, "강아지 29");
    EXPECT_EQ(found.back().title, "강아지 23");
    // A limit of 0 is raised to 1, and one far above the number of entries gives back all 30.
    EXPECT_EQ(h.search(query, 0).size(), 1u);
    EXPECT_EQ(h.search(query, 100000).size(), 30u);
  }
}

TEST_F(HistoryTest, KeepsEveryFieldAndSurvivesReopening) {
  std::int64_t id = 0;
  {
    // The block closes this History, so the one opened after it has only the file to read from.
    History h(file, notices);
    Entry e{.title = "한글 제목", .url = "https://e.com/a", .files = {"/v/한글 제목.mp4", "/v/한글 제목.ko.srt"},
            .ended_at = 1766300000.5, .outcome = "error"};
    id = h.add(e);
  }
  History again(file, notices);
  auto got = again.get(id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "한글 제목");
  EXPECT_EQ(got->url, "https://e.com/a");
  EXPECT_EQ(got->files, (std::vector<std::string>{"/v/한글 제목.mp4", "/v/한글 제목.ko.srt"}));
  // The half second shows that the time is kept as a fraction and not cut to whole seconds.
  EXPECT_DOUBLE_EQ(got->ended_at, 1766300000.5);
  EXPECT_EQ(got->outcome, "error");
  // A short and a longer query both work after reopening, so searching does not depend on entries
  // added in the same session.
  EXPECT_EQ(titles(again.search("제")), std::vector<std::string>{"한글 제목"});
  EXPECT_EQ(titles(again.search("한글 제")), std::vector<std::string>{"한글 제목"});
}

TEST_F(HistoryTest, RemovedAndClearedEntriesAreFoundNoMoreAndIdsAreNeverGivenAgain) {
  History h(file, notices);
  auto a = h.add(done("첫째 영상", "https://e.com/1"));
  auto b = h.add(done("둘째 영상", "https://e.com/2"));
  EXPECT_TRUE(h.remove(b));
  EXPECT_FALSE(h.remove(b));
  // 12345 was never given out, and like the id removed twice it is answered with false.
  EXPECT_FALSE(h.remove(12345));
  for (char const* query : {"둘", "둘째", "둘째 영상", "e.com/2"}) EXPECT_TRUE(h.search(query).empty()) << query;
  EXPECT_EQ(titles(h.search("영상")), std::vector<std::string>{"첫째 영상"});
  auto c = h.add(done("셋째 영상", "https://e.com/3"));
  // b was the highest id when it was removed. Numbering by highest plus one would hand it out
  // again, and a client still holding the old id would then reach another entry.
  EXPECT_GT(c, b) << "a removed entry's id is never another's";

  h.clear();
  EXPECT_EQ(h.count(), 0);
  for (char const* query : {"", "영", "영상", "첫째 영상"}) EXPECT_TRUE(h.search(query).empty()) << query;
  EXPECT_FALSE(h.get(a));
  // Clearing empties the history but does not start the ids over.
  EXPECT_GT(h.add(done("넷째 영상", "https://e.com/4")), c);
  EXPECT_EQ(titles(h.search("영상")), std::vector<std::string>{"넷째 영상"});
}

TEST_F(HistoryTest, ForgottenTextLeavesTheFile) {
  History h(file, notices);
  // The marker stands in both the title and the address, so a leftover of either one is noticed.
  h.add(done("남기면 안 되는 제목 QZXQZX", "https://e.com/QZXQZX"));
  h.add(done("다른 영상", "https://e.com/keep"));
  h.clear();
  // The file is read while the History is still open: the text has to be gone once clear()
  // returns, not only after closing.
  std::string bytes = testing::read_file(file);
  EXPECT_EQ(bytes.find("QZXQZX"), std::string::npos);
  // A lower-case copy kept for searching would give the title away just as well.
  EXPECT_EQ(bytes.find("qzxqzx"), std::string::npos);
}

TEST_F(HistoryTest, FileIsTheUsersAloneWhetherNewOrLeftOpen) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps the data folder to its user by access lists; file modes say nothing there";
#endif
  {
    History h(file, notices);
    h.add(done("영상", "https://e.com/1"));
  }
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  // The file is opened up to group and others, so the next check passes only if opening it narrows
  // the modes again.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  History h(file, notices);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  h.add(done("둘째", "https://e.com/2"));
  // The entry from before is still counted, so the modes were narrowed without starting a new
  // file.
  EXPECT_EQ(h.count(), 2);
}

// The data folder sits under the user's own folder, whose name may be Korean.
TEST_F(HistoryTest, OpensAndReopensInAFolderWithAKoreanName) {
  // The u8 literal makes the path from UTF-8 on every platform; a plain literal would be read in
  // the system's code page on Windows.
  fs::path folder = box.root() / fs::path(u8"사용자 데이터");
  fs::create_directories(folder);
  fs::path here = folder / HISTORY_FILE_NAME;
  {
    History h(here, notices);
    h.add(done("한글 폴더의 기록", "https://e.com/1"));
  }
  EXPECT_TRUE(fs::exists(here));
  History again(here, notices);
  EXPECT_EQ(titles(again.search("폴더")), std::vector<std::string>{"한글 폴더의 기록"});
}

TEST_F(HistoryTest, ImportsOnlyIntoTheHistoryItMadeAndOnlyOnce) {
  // The list runs from oldest to newest, and the search below returns it the other way round.
  std::vector<Entry> old = {done("옛 영상 하나", "https://e.com/1", 10), done("옛 영상 둘", "https://e.com/2", 20)};
  {
    History h(file, notices);
    h.import_once(old);
    h.import_once(old);
    EXPECT_EQ(titles(h.search("옛")), (std::vector<std::string>{"옛 영상 둘", "옛 영상 하나"}));
  }
  History again(file, notices);
  // The file already existed when this History opened it, so the count stays at 2 and does not
  // become 4.
  again.import_once(old);
  EXPECT_EQ(again.count(), 2) << "a history that was there takes no import";
}

TEST_F(HistoryTest, SeenIsADoneDownloadOfTheSameVideo) {
  // Stands for the job list's video key: the part after "v=".
  auto key = [](std::string const& url) {
    auto at = url.find("v=");
    return at == std::string::npos ? url : url.substr(at + 2);
  };
  History h(file, notices, key);
  h.add(done("받은 영상", "https://www.youtube.com/watch?v=AAAAAAAAAAA"));
  // Failed and canceled downloads are stored like the others, but only a "done" one makes seen()
  // true.
  h.add(Entry{.title = "실패", .url = "https://www.youtube.com/watch?v=EEEEEEEEEEE", .outcome = "error"});
  h.add(Entry{.title = "취소", .url = "https://www.youtube.com/watch?v=CCCCCCCCCCC", .outcome = "canceled"});
  EXPECT_TRUE(h.seen("https://m.youtube.com/watch?v=AAAAAAAAAAA"));
  EXPECT_FALSE(h.seen("https://www.youtube.com/watch?v=EEEEEEEEEEE"));
  EXPECT_FALSE(h.seen("https://www.youtube.com/watch?v=CCCCCCCCCCC"));
  EXPECT_FALSE(h.seen("https://www.youtube.com/watch?v=ZZZZZZZZZZZ"));
  auto removed = h.search("받은").at(0).id;
  h.remove(removed);
  EXPECT_FALSE(h.seen("https://www.youtube.com/watch?v=AAAAAAAAAAA")) << "a forgotten entry says nothing";
}

TEST_F(HistoryTest, OutsideTextIsKeptValidAndWithinItsCaps) {
  History h(file, notices);
  // The title is 100 bytes over the cap before the two invalid bytes are added to its end.
  std::string long_title(TITLE_CAP_BYTES + 100, 'a');
  auto id = h.add(Entry{.title = long_title + "\xff\xfe", .url = "https://e.com/\xc3", .files = {"\xff"},
                        .outcome = "whatever"});
  auto got = h.get(id);
  ASSERT_TRUE(got);
  EXPECT_LE(got->title.size(), TITLE_CAP_BYTES);
  // A lone \xc3 begins a two-byte character that never ends. It becomes U+FFFD, whose UTF-8 form
  // is EF BF BD, and the rest of the address stays.
  EXPECT_EQ(got->url, "https://e.com/\xef\xbf\xbd");
  EXPECT_EQ(got->files, std::vector<std::string>{"\xef\xbf\xbd"});
  EXPECT_EQ(got->outcome, "error") << "an unknown outcome is kept as a failure";
}

TEST_F(HistoryTest, AFileThatIsNoHistoryIsKeptAsideAndANewOneBegins) {
  testing::write_file(file, std::string("this is not a database, just text that fills a page. ") + std::string(4096, 'x'));
  History h(file, notices);
  EXPECT_EQ(h.count(), 0);
  h.add(done("새 기록", "https://e.com/1"));
  EXPECT_EQ(h.count(), 1);
  int kept = 0;
  // The name after ".damaged-" is left open; the test asks for exactly one file with that
  // beginning.
  for (auto const& e : fs::directory_iterator(box.root()))
    if (e.path().filename().string().rfind(std::string(HISTORY_FILE_NAME) + ".damaged-", 0) == 0) ++kept;
  EXPECT_EQ(kept, 1);
  auto posted = notices.take();
  // The user is told once, although the History was used several times since.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0].find("기록 파일이 손상되어"), std::string::npos) << posted[0];
}

}  // namespace
}  // namespace vellomi::history
