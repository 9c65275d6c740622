// A list the program keeps is read whole or kept aside: a damaged one is
// renamed beside itself before anything is written over it, and the screen
// is told once where it went.
#include "settings/data_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/notices.h"
#include "settings_sandbox.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::SettingsSandbox;
using testing::write_file;

// The copies kept beside `file`: entries of its folder whose names go on with .damaged- after the
// file's own name, so the file itself does not match. Sorted because a directory is walked in no
// fixed order.
std::vector<fs::path> kept_copies(fs::path const& file) {
  std::vector<fs::path> out;
  std::string prefix = file.filename().string() + ".damaged-";
  for (auto const& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The shape check handed to read_list_document. The key is looked for before doc["list"] is read,
// since a const document must not be indexed by a key it lacks. What the array holds is not
// judged.
bool has_list(Json const& doc) { return doc.is_object() && doc.contains("list") && doc["list"].is_array(); }

TEST(ListDocument, DamagedFilesAreKeptAsideAndNamedOnce) {
  struct Case {
    char const* what;
    std::string bytes;
    // Set by the last row alone: its 214 bytes are a well-formed list, so only the cap of 100
    // makes it count as damaged.
    std::uintmax_t cap = MAX_LIST_BYTES;
  } const cases[] = {
      {"invalid byte", "{\"list\": [\"a\xff\"]}"},
      {"cut", "{\"list\": [\"a\", \"b"},
      {"empty", ""},
      {"not the expected shape", "{\"list\": 5}"},
      {"too deep", "{\"list\": [" + std::string(100000, '[') + std::string(100000, ']') + "]}"},
      {"over the cap", "{\"list\": [\"" + std::string(200, 'a') + "\"]}", 100},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsSandbox sb;
    ScreenNotices notices;
    fs::path file = sb.data_dir() / "list.json";
    write_file(file, c.bytes);
    // Readable by all at first, so the owner-only bits checked on the kept copy must come from the
    // read.
    fs::permissions(file, fs::perms(0644));
    EXPECT_EQ(read_list_document(file, has_list, notices, c.cap), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    auto kept = kept_copies(file);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), c.bytes);
    EXPECT_EQ(fs::status(kept[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(notices.take(),
              std::vector<std::string>{"작업 목록 파일이 손상되어 따로 보관하고 새로 시작합니다: " + kept[0].string()});
    EXPECT_TRUE(notices.take().empty()) << "a notice is given once";
  }
}

// A missing file gives nullopt just as a damaged one does; what tells them apart is that no copy
// and no notice exist at the end, after both reads.
TEST(ListDocument, WholeAndMissingFilesStayWhereTheyAre) {
  SettingsSandbox sb;
  ScreenNotices notices;
  fs::path file = sb.data_dir() / "list.json";
  EXPECT_EQ(read_list_document(file, has_list, notices), std::nullopt);
  std::string const whole = "{\"list\": [\"가\", 1, {\"a\": [[]]}]}";
  write_file(file, whole);
  auto doc = read_list_document(file, has_list, notices);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, Json::parse(whole));
  EXPECT_EQ(read_file(file), whole);
  EXPECT_TRUE(kept_copies(file).empty());
  EXPECT_TRUE(notices.take().empty());
}

TEST(ListDocument, ASecondDamageInTheSameSecondKeepsBothCopies) {
  SettingsSandbox sb;
  ScreenNotices notices;
  fs::path file = sb.data_dir() / "list.json";
  for (char const* bytes : {"{one", "{two", "{three"}) {
    write_file(file, bytes);
    EXPECT_EQ(read_list_document(file, has_list, notices), std::nullopt);
  }
  auto kept = kept_copies(file);
  ASSERT_EQ(kept.size(), 3u);
  std::vector<std::string> held;
  for (auto const& k : kept) held.push_back(read_file(k));
  // Sorted by content because the names need not follow the order of writing; "{three" comes
  // before "{two" as h sorts before w.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"{one", "{three", "{two"}));
  EXPECT_EQ(notices.take().size(), 3u);
}

}  // namespace
}  // namespace vellomi::settings
