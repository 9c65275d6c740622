// The nesting limit for everything the program takes in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"

#include "core/json.h"

namespace vellomi {
namespace {

// Wraps inner in the given number of arrays: nested(2) is "[[1]]". With zero levels it returns
// inner alone.
std::string nested(int levels, std::string const& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// The default limit is 64 levels, and objects count like arrays: an object around 63 arrays just
// fits, around 64 it does not. Closing brackets with nothing open must not upset the count for
// what follows.
TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    bool deeper;
  } const cases[] = {
      {nested(64), false},
      {nested(65), true},
      {"{\"a\":" + nested(63) + "}", false},
      {"{\"a\":" + nested(64) + "}", true},
      {"\"" + std::string(1000, '[') + "\"", false},  // inside a string
      {R"(["\"[[[[", 1])", false},                    // an escaped quote keeps the string open
      {std::string(100000, '['), true},                // not JSON, still refused without recursion
      {std::string(100000, ']') + "[1]", false},
      {"", false},
  };
  for (auto const& c : cases) EXPECT_EQ(nests_deeper_than(c.text), c.deeper) << c.text.substr(0, 80);
}

TEST(JsonDepth, ShallowParseDropsOnlyTheDeepMembers) {
  // The outer object is a level of its own, so "edge" with 63 arrays reaches exactly 64 and must
  // survive whole, while "deep" goes far past the limit.
  std::string text = "{\"keep\":\"값\",\"deep\":" + nested(100000) + ",\"edge\":" + nested(63) + ",\"n\":2}";
  Json got = parse_json_shallow(text);
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["keep"], "값");
  EXPECT_EQ(got["n"], 2);
  // Cut where it passes the limit: the levels within it stay, emptied below.
  ASSERT_TRUE(got.contains("deep"));
  // The two checks together pin the depth: not deeper than the limit less one, but deeper than the
  // limit less two. That is exactly what remains for a member inside one object.
  EXPECT_FALSE(nests_deeper_than(dump_json(got["deep"]), MAX_JSON_DEPTH - 1));
  EXPECT_TRUE(nests_deeper_than(dump_json(got["deep"]), MAX_JSON_DEPTH - 2));
  ASSERT_TRUE(got.contains("edge"));
  EXPECT_EQ(dump_json(got["edge"]), nested(63));
  EXPECT_FALSE(nests_deeper_than(dump_json(got)));
  // Text that is not JSON gives a discarded value here, not an exception, so callers have to test
  // for it.
  EXPECT_TRUE(parse_json_shallow("{nope").is_discarded());
}

// A kept document is all there or nothing: unlike the shallow parse, a deep
// member is no reason to read the rest.
TEST(JsonDocument, WholeOrNothing) {
  struct Case {
    std::string text;
    bool read;
  } const cases[] = {
      {R"({"a": ["값", 1, null]})", true},
      {"{\"a\":" + nested(63) + "}", true},
      {"{\"a\":" + nested(64) + "}", false},
      {"{\"a\":" + nested(100000) + "}", false},
      {"{\"a\": \"\xff\"}", false},   // not UTF-8
      {"{\"a\": \"\xed\xa0\x80\"}", false},  // a surrogate
      {R"({"a": [1, 2)", false},       // cut
      {"", false},
      {"[] []", false},
  };
  for (auto const& c : cases) {
    auto doc = read_json_document(c.text);
    EXPECT_EQ(doc.has_value(), c.read) << c.text.substr(0, 80);
    // Parsing again is reached only for accepted texts, so the very deep cases never get to the
    // plain parser.
    if (doc) EXPECT_EQ(*doc, Json::parse(c.text));
  }
}

TEST(ReadJson, RefusesWhatIsTooDeepTooLargeOrNotJson) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t cap;
    bool accepted;
  };
  // The cap counts every byte of the text, quotes included: 98 letters and two quotes make 100 and
  // pass, 99 letters make 101 and fail.
  std::vector<Case> const cases = {
      {"at the depth limit", nested(MAX_JSON_DEPTH), MAX_JSON_BYTES, true},
      {"one level deeper", nested(MAX_JSON_DEPTH + 1), MAX_JSON_BYTES, false},
      {"100k levels", nested(100000), MAX_JSON_BYTES, false},
      {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", MAX_JSON_BYTES, true},
      {"exactly the cap", "\"" + std::string(98, 'x') + "\"", 100, true},
      {"one byte past the cap", "\"" + std::string(99, 'x') + "\"", 100, false},
      {"not JSON", "{oops", MAX_JSON_BYTES, false},
      {"invalid UTF-8", "\"\xff\"", MAX_JSON_BYTES, false},
      {"trailing text", "{} {}", MAX_JSON_BYTES, false},
  };
  // Both readers must agree on each case. One returns no value, the other throws, with the same
  // json_decode kind whether the text is too deep, too large or malformed.
  for (auto const& c : cases) {
    EXPECT_EQ(try_read_json(c.text, c.cap).has_value(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_NO_THROW(read_json(c.text, c.cap)) << c.name;
    } else {
      try {
        read_json(c.text, c.cap);
        // Reached only when read_json returns normally; without it, a wrongly accepted text would
        // pass unnoticed.
        ADD_FAILURE() << c.name << ": accepted";
      } catch (Error const& e) {
        EXPECT_EQ(e.kind(), Failure::json_decode) << c.name;
      }
    }
  }
  EXPECT_EQ(read_json(R"({"a":[1,{"b":"한글"}]})")["a"][1]["b"], "한글");
}

}  // namespace
}  // namespace vellomi
