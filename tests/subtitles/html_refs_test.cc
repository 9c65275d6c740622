// Character references in caption text, checked case by case and against
// Python's html.unescape over a corpus that covers every named reference.
#include "subtitles/html_refs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace vellomi::subtitles {
namespace {

namespace fs = std::filesystem;
using vellomi::testing::Sandbox;

// These expectations are written by hand and need no other program, so they still check
// decode_html_refs where the comparison with Python is skipped.
TEST(HtmlRefs, Cases) {
  struct Case {
    char const* in;
    char const* out;
  } const cases[] = {
      {"there &amp; you", "there & you"},
      {"a&nbsp;b", "a\u00a0b"},
      {"&lt;b&gt;", "<b>"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#65abc", "Aabc"},       // the semicolon is optional
      {"&#0;", "\uFFFD"},        // zero
      {"&#x110000;", "\uFFFD"},  // past the last code point
      {"&#99999999999999999999;", "\uFFFD"},
      {"&#xD800;", "\uFFFD"},                        // a surrogate
      {"&#x80;&#x9f;&#150;", "\u20ac\u0178\u2013"},  // through Windows-1252
      {"&#x81;", "\u0081"},                          // a hole of Windows-1252 stays itself
      {"a&#1;b&#xFFFF;c", "abc"},                    // controls and non-characters vanish
      {"&#13;", "\r"},
      {"&amp", "&"},      // legacy names work without ";"
      {"&ampx;", "&x;"},  // and as the longest prefix
      {"&notit;", "\u00acit;"},
      {"&notin;", "\u2209"},
      {"&fakename;", "&fakename;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"& amp;", "& amp;"},
      {"&&amp;", "&&"},
      {"&CounterClockwiseContourIntegral;", "\u2233"},
      {"&가나;", "&가나;"},
      {"no references", "no references"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run names each row that fails.
  for (auto const& c : cases) EXPECT_EQ(decode_html_refs(c.in), c.out) << c.in;
}

// Python's html.unescape is the reference; the corpus holds every named
// reference with and without ";", glued to following text, plus numeric
// edge values.
TEST(HtmlRefs, AgreesWithPython) {
  Sandbox box;
  fs::path const script = box.root() / "oracle.py";
  fs::path const names = box.root() / "names.json";
  fs::path const in = box.root() / "in.json";
  fs::path const out = box.root() / "out.json";
  // The script has two modes. With "names" first it writes the sorted keys of Python's html5 table
  // to the second path; otherwise the first path is a JSON list of strings and the second receives
  // the same list unescaped, in the same order.
  vellomi::testing::write_file(script, R"(import html, html.entities, json, sys
if sys.argv[1] == "names":
    json.dump(sorted(html.entities.html5), open(sys.argv[2], "w"))
else:
    json.dump([html.unescape(s) for s in json.load(open(sys.argv[1]))], open(sys.argv[2], "w"))
)");
  // Runs the script with the given arguments and returns its exit code. A failed spawn surfaces as
  // an exception, which the first call below turns into a skip.
  auto run = [&](std::vector<std::string> args) {
    platform::SpawnOptions o;
    o.argv = {"python3", script.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stdin_null = true;
    auto p = platform::ChildProcess::spawn(o);
    p.communicate(120);
    return p.wait();
  };
  // Only an exception skips the test. A python3 that starts and then exits with an error still
  // fails the assertion.
  try {
    ASSERT_EQ(run({"names", names.string()}), 0);
  } catch (std::exception const& e) {
    GTEST_SKIP() << "python3 is not available: " << e.what();
  }
  auto const all = Json::parse(vellomi::testing::read_file(names));
  // A short name list would quietly shrink the corpus, so its size is pinned before anything is
  // built from it.
  ASSERT_EQ(all.size(), 2231u);

  Json corpus = Json::array();
  for (auto const& n : all) {
    std::string name = n.get<std::string>();
    // The keys carry their own semicolon where they have one, so "amp" and "amp;" are separate
    // entries. "amp" gives "&amp", "x&ampy;z" and "&amp=1"; "amp;" gives "&amp;", "x&amp;y;z" and
    // "&amp;=1".
    corpus.push_back("&" + name);
    corpus.push_back("x&" + name + "y;z");
    corpus.push_back("&" + name + "=1");
  }
  // The values sit on both sides of each boundary: control characters, the 128 to 159 range, the
  // surrogates from 0xD800 to 0xDFFF, the non-characters from 0xFDD0 to 0xFDEF, and the last code
  // point 0x10FFFF.
  for (long v : {0L,      1L,      8L,       9L,        10L,       11L,        12L,     13L,
                 31L,     32L,     127L,     128L,      129L,      141L,       159L,    160L,
                 0xD7FFL, 0xD800L, 0xDFFFL,  0xE000L,   0xFDD0L,   0xFDEFL,    0xFDF0L, 0xFFFDL,
                 0xFFFEL, 0xFFFFL, 0x1FFFEL, 0x10FFFFL, 0x110000L, 4294967296L}) {
    corpus.push_back("&#" + std::to_string(v) + ";");
    corpus.push_back("&#" + std::to_string(v) + "x");
    // The largest value, 4294967296, has nine hex digits, so the longest text is 25 characters and
    // its terminator, which fits in 32.
    char hex[32];
    std::snprintf(hex, sizeof hex, "&#x%lx;&#X%lX", v, v);
    corpus.push_back(hex);
  }
  for (char const* s : {"&",
                        "&;",
                        "&#",
                        "&#x",
                        "&#xg",
                        "&&&",
                        "&a",
                        "&ab",
                        "&amp;&amp",
                        "&AMP;",
                        "&Amp;",
                        "&lt&gt",
                        "&lt;&#60&#x3c",
                        "&\t&\n&\f& &<&#&;",
                        "&abcdefghijklmnopqrstuvwxyzabcdefgh;",
                        "&notanentity",
                        "&n\u00e9;",
                        "&#0000065;",
                        "&#x0000041",
                        "&amp;lt;"})
    corpus.push_back(s);
  vellomi::testing::write_file(in, dump_json(corpus));
  ASSERT_EQ(run({in.string(), out.string()}), 0);
  auto const expected = Json::parse(vellomi::testing::read_file(out));
  // Results are matched to inputs by index, so both lists must have the same length.
  ASSERT_EQ(expected.size(), corpus.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    std::string got = decode_html_refs(corpus[i].get<std::string>());
    // The counter moves only on a mismatch, and the first ten are printed. With 25 mismatches the
    // log shows ten of them and the final check reports 25.
    if (got != expected[i].get<std::string>() && ++mismatches <= 10)
      ADD_FAILURE() << corpus[i] << ": " << dump_json(Json(got)) << " != " << expected[i];
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vellomi::subtitles
