/*
 * Checks the shared text helpers one at a time, mostly through tables: UTF-8 repair, trimming,
 * splitting, percent and hex encoding, and the names given to failures. The cases concentrate on
 * edges such as empty input, characters outside ASCII and bytes that are not valid UTF-8. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"

namespace vellomi {
namespace {

TEST(Utf8, ValidityAndReplacementFollowMaximalSubparts) {
  struct Case {
    std::string in;
    bool valid;
    std::string replaced;
  };
  // After ED only 80 to 9F may follow, so in ED A0 80 no two bytes belong together and each gets
  // its own mark. E2 82 is a correct beginning that merely lacks its last byte, so it gets a
  // single mark.
  Case const cases[] = {
      {"한국어 abc", true, "한국어 abc"},
      {"\xED\x9F\xBF", true, "\xED\x9F\xBF"},            // U+D7FF, last before surrogates
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},     // a surrogate: three subparts
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},               // overlong
      {"\xE2\x82", false, "\uFFFD"},                     // truncated: one subpart
      {"a\xF0\x9F\x98\x80z", true, "a\U0001F600z"},
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xB1\xB9", false, "\uFFFD\uFFFD"},
  };
  for (auto const& [in, valid, replaced] : cases) {
    EXPECT_EQ(is_valid_utf8(in), valid) << in;
    EXPECT_EQ(utf8_replace_invalid(in), replaced) << in;
  }
}

TEST(Text, TrimKnowsUnicodeSpace) {
  EXPECT_EQ(trim("\u3000\u00A0 가나 \t\r\n"), "가나");
  EXPECT_EQ(trim_left("  a "), "a ");
  EXPECT_EQ(trim_right("  a \u2003"), "  a");
  EXPECT_EQ(trim("\u200B가"), "\u200B가");  // zero-width space is not white space
  EXPECT_EQ(trim(""), "");
  // The length counts code points, not bytes: this text has three, though it takes seven bytes.
  EXPECT_EQ(cp_length("한국a"), 3u);
}

TEST(Text, SplitJoinReplace) {
  EXPECT_EQ(split("a\n\nb\n\nc", "\n\n"), (std::vector<std::string>{"a", "b", "c"}));
  // Splitting an empty text gives one empty piece, not an empty list.
  EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(join({"a", "b"}, ", "), "a, b");
  EXPECT_EQ(replace_all("a_x_b_x", "_x", "!"), "a!_b!");
}

// The JSON library's own exceptions are sorted by cause: asking an array for a named member is a
// type failure, while a missing name in an object is a key failure.
TEST(Errors, KindNamesForTheEnvelope) {
  EXPECT_EQ(describe_failure(ValueError("bad")), "ValueError: bad");
  try {
    Json j = Json::array();
    (void)j.at("url");
  } catch (std::exception const& e) {
    EXPECT_EQ(failure_kind(e), Failure::type);
  }
  try {
    Json j = Json::object();
    (void)j.at("url");
  } catch (std::exception const& e) {
    EXPECT_EQ(failure_kind(e), Failure::key);
  }
}

TEST(Json, DumpKeepsKoreanAndOrder) {
  Json j = {{"z", "한글"}, {"a", 1}};
  // Members keep the order in which they were added, so "z" stays before "a". Below, a byte that
  // is not valid UTF-8 becomes the replacement character and does not make the dump throw.
  EXPECT_EQ(dump_json(j), "{\"z\":\"한글\",\"a\":1}");
  EXPECT_EQ(dump_json(Json(std::string("\xFF"))), "\"\xEF\xBF\xBD\"");
}

TEST(PercentEncode, EachStyleKeepsItsOwnCharacters) {
  struct Case {
    std::string text;
    PercentStyle style;
    std::string expected;
  };
  // The styles differ in slash and space: segment encodes both, query keeps the slash, and form
  // writes a space as a plus sign. Other characters are encoded byte by byte, so one Korean
  // syllable becomes three groups.
  Case const cases[] = {
      {"AZaz09-._~", PercentStyle::segment, "AZaz09-._~"},
      {"1.2.3.4/../../x?y#z", PercentStyle::segment, "1.2.3.4%2F..%2F..%2Fx%3Fy%23z"},
      {"a b", PercentStyle::segment, "a%20b"},
      {"4.5.2/beta x", PercentStyle::query, "4.5.2/beta%20x"},
      {"AIza-test key/1", PercentStyle::form, "AIza-test+key%2F1"},
      {"한", PercentStyle::form, "%ED%95%9C"},
      {"", PercentStyle::form, ""},
  };
  for (auto const& c : cases) EXPECT_EQ(percent_encode(c.text, c.style), c.expected) << c.text;
}

TEST(Hex, TwoLowerCaseDigitsPerByte) {
  // The length is given because the text starts with a zero byte; without it the string would end
  // there and be empty.
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
  EXPECT_EQ(to_hex(""), "");
}

// A text that begins with a newline has an empty first line; the search does not move on to the
// next one.
TEST(FirstLine, UpToTheFirstNewlineTrimmed) {
  std::pair<std::string, std::string> const cases[] = {
      {"  2025.09.26 \nmore", "2025.09.26"}, {"one", "one"}, {"\nsecond", ""}, {"a\r\nb", "a"}, {"", ""}};
  for (auto const& [text, expected] : cases) EXPECT_EQ(first_line(text), expected) << text;
}

}  // namespace
}  // namespace vellomi
