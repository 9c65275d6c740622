// SRT to running text, the text file beside the subtitle, and the text the
// copy button takes.
#include "subtitles/sub_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/file_conventions.h"
#include "support/sandbox.h"

namespace vellomi::subtitles {
namespace {

namespace fs = std::filesystem;
using vellomi::testing::read_file;
using vellomi::testing::Sandbox;
using vellomi::testing::write_file;

// Builds one numbered block: number, time line, body and the blank line that ends it. The body
// goes in as it is, so a test can put line breaks or stray white space of its own inside it.
std::string cue(int n, std::string const& from, std::string const& to, std::string const& body) {
  return std::to_string(n) + "\n" + from + " --> " + to + "\n" + body + "\n\n";
}


// Each case is a whole SRT as bytes and the exact text expected. Pauses run from the end of one
// cue to the start of the next: 1.5 to 3.5 is 2.0 s and opens a paragraph, 1.5 to 3.4 stays on the
// line. A line that grows the last one replaces it, so "hello world" after a 4 s pause still gives
// no paragraph break. Lines already at the end of the text add nothing, which is why "world" twice
// after "hello world" leaves one.
TEST(SrtToText, Cases) {
  struct Case {
    char const* name;
    std::string srt;
    std::string text;
  } const cases[] = {
      {"rolling captions grow into one line",
       cue(1, "00:00:00,000", "00:00:01,000", "hello") +
           cue(2, "00:00:01,000", "00:00:02,000", "hello world") +
           cue(3, "00:00:02,000", "00:00:03,000", "hello world again"),
       "hello world again"},
      {"a line the last one ends with is dropped, a repeat comes out once",
       cue(1, "00:00:00,000", "00:00:01,000", "hello world") +
           cue(2, "00:00:01,000", "00:00:02,000", "world") +
           cue(3, "00:00:02,000", "00:00:03,000", "world") +
           cue(4, "00:00:03,000", "00:00:04,000", "next"),
       "hello world next"},
      {"a line holding one space inside a cue never cuts it",
       "1\n00:00:00,000 --> 00:00:01,000\nfirst\n \nmore\n\n2\n00:00:01,000 --> "
       "00:00:02,000\nsecond\n \n3\n00:00:02,000 --> 00:00:03,000\nthird\n",
       "first more second third"},
      {"CR LF inside cues, LF elsewhere",
       "1\n00:00:00,000 --> 00:00:01,000\r\none\r\ntwo\n\n2\n00:00:01,000 --> "
       "00:00:02,000\nthree\r\n\r\n",
       "one two three"},
      {"a byte order mark and lone CR line ends",
       "\xEF\xBB\xBF"
       "1\r00:00:00,000 --> 00:00:01,000\rbom\r",
       "bom"},
      {"a pause of exactly 2.0 s starts a paragraph",
       cue(1, "00:00:00,000", "00:00:01,500", "before") +
           cue(2, "00:00:03,500", "00:00:04,000", "after"),
       "before\n\nafter"},
      {"a pause of 1.9 s does not",
       cue(1, "00:00:00,000", "00:00:01,500", "before") +
           cue(2, "00:00:03,400", "00:00:04,000", "after"),
       "before after"},
      {"a fraction of one digit is tenths",
       cue(1, "00:00:00,0", "00:00:01,5", "a") + cue(2, "00:00:03.5", "00:00:04.0", "b"), "a\n\nb"},
      {"a pause is used up only by an appended line",
       cue(1, "00:00:00,000", "00:00:01,000", "hello") +
           cue(2, "00:00:05,000", "00:00:06,000", "hello world") +
           cue(3, "00:00:06,000", "00:00:07,000", "later"),
       "hello world later"},
      {"numbering from zero drops the 1",
       "0\n00:00:00,000 --> 00:00:01,000\nzero\n1\n00:00:01,000 --> 00:00:02,000\none\n",
       "zero one"},
      {"a number out of sequence stays",
       cue(1, "00:00:00,000", "00:00:01,000", "a") + cue(2, "00:00:01,000", "00:00:02,000", "b") +
           cue(4, "00:00:02,000", "00:00:03,000", "c"),
       "a b 4 c"},
      {"markup removed before references are decoded",
       cue(1, "00:00:00,000", "00:00:01,000", "<i>Hi</i> {\\an8}there &amp; you") +
           cue(2, "00:00:01,000", "00:00:02,000", "&lt;b&gt;bold&nbsp;word"),
       "Hi there & you <b>bold word"},
      {"Unicode white space is squeezed",
       cue(1, "00:00:00,000", "00:00:01,000", "\u3000가\u00a0\u00a0나\t다\u2003"), "가 나 다"},
      {"time lines with hours of three digits and no number before them",
       "100:00:00,000 --> 100:00:01,000\nlong\n\n100:00:01,000 --> 100:00:02,000\nrun\n",
       "long run"},
      {"Unicode white space around a time line's arrow",
       "1\n\u00a000:00:00,000\u3000-->\u00a000:00:01,000\nfirst\n\n2\n00:00:03,000 --> "
       "00:00:04,000\nsecond\n",
       "first\n\nsecond"},
      {"a time line whose end time does not follow its arrow takes the first pair in it",
       "1\n00:00:01,000 --> x 00:00:05,000 --> 00:00:06,000\na\n\n2\n00:00:08,000 --> "
       "00:00:09,000\nb\n",
       "a\n\nb"},
      {"four digits of hours make no time line",
       cue(1, "00:00:00,000", "00:00:01,000", "a") + "2\n1000:00:00,000 --> 1000:00:01,000\nb\n",
       "a 2 1000:00:00,000 --> 1000:00:01,000 b"},
      {"a line that only looks like a time line is text",
       cue(1, "00:00:00,000", "00:00:01,000", "00:00:05 --> later"), "00:00:05 --> later"},
      {"no time lines", "just some words\n", ""},
      {"empty", "", ""},
      {"only markup", cue(1, "00:00:00,000", "00:00:01,000", "<b></b>"), ""},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the name tells
  // which one failed.
  for (auto const& c : cases) EXPECT_EQ(srt_bytes_to_text(c.srt), c.text) << c.name;
}

TEST(SrtToText, WhiteSpaceIsUnicodeWhiteSpaceOnly) {
  // Spaces beyond ASCII beside characters that share their lead bytes.
  struct Case {
    // The character or byte placed around the letters, and whether it must count as white space.
    // The pairs sit close together on purpose: \x1c counts and \x1b does not, U+2000 counts and
    // U+200B does not.
    char const* between;
    bool space;
  } const cases[] = {
      {"\t", true},          {"\x0b", true},       {"\x1c", true},       {"\x1f", true},
      {"\u0085", true},      {"\u00a0", true},     {"\u1680", true},     {"\u2000", true},
      {"\u200a", true},      {"\u2028", true},     {"\u2029", true},     {"\u202f", true},
      {"\u205f", true},      {"\u3000", true},     {"\x1b", false},      {"\u00a9", false},
      {"\u00e9", false},     {"\u1681", false},    {"\u200b", false},    {"\u2010", false},
      {"\u2030", false},     {"\u3001", false},    {"\u4e00", false},
  };
  for (auto const& c : cases) {
    // Held as a std::string so that the sums below join text; two char pointers cannot be added.
    std::string const w = c.between;
    // As a whole line, inside a line, at both of its ends, as a trailing line
    // and after the next cue's number.
    std::string const srt =
        cue(1, "00:00:00,000", "00:00:01,000", w + "\na" + w + w + "b\n" + w + "c" + w + "\n" + w) +
        "2" + w + "\n00:00:01,000 --> 00:00:02,000\nd\n";
    // White space disappears at line ends, is squeezed to one space inside, and leaves "2" a plain
    // cue number that is dropped. Anything else stays: with é the text is "é aééb écé 2é d". The
    // trailing é line is missing there because the line before it, écé, already ends with it, and
    // "2é" is no number, so it is kept as text.
    std::string const text = c.space ? "a b c d" : w + " a" + w + w + "b " + w + "c" + w + " 2" + w + " d";
    EXPECT_EQ(srt_bytes_to_text(srt), text) << c.between;
  }
}

TEST(SrtToText, InvalidBytesBecomeReplacementCharacters) {
  // The literals are split because a hex escape takes as many hex digits as follow, and b is one:
  // unsplit, \xffb would be a single escape. One bad byte becomes one U+FFFD and its neighbours
  // survive.
  EXPECT_EQ(srt_bytes_to_text(cue(1, "00:00:00,000", "00:00:01,000",
                                  "a\xff"
                                  "b")),
            "a\uFFFD"
            "b");
}

TEST(SrtToText, LargeFileReadsAsItsBytes) {
  // Far more than one read of the file, CR LF throughout, a byte order mark,
  // and a pause before every cue: the text is every cue's line once.
  Sandbox box;
  std::string srt = "\xEF\xBB\xBF";
  std::string text;
  // Cue i runs from 3i to 3i + 1 seconds, so the next starts exactly 2 s after it ends and opens a
  // new paragraph. Since 3i % 60 is at most 57, adding 1 never reaches 60 and the end time needs
  // no carry. Neighbouring lines carry different numbers and neither extends the other, so no line
  // is merged or dropped.
  for (int i = 0; i < 5000; ++i) {
    char at[64];
    int const secs = i * 3;
    std::snprintf(at, sizeof at, "%02d:%02d:%02d,000 --> %02d:%02d:%02d,000", secs / 3600,
                  secs / 60 % 60, secs % 60, secs / 3600, secs / 60 % 60, secs % 60 + 1);
    srt += std::to_string(i + 1) + "\r\n" + at + "\r\n줄 " + std::to_string(i) + "\r\n\r\n";
    text += (i ? "\n\n줄 " : "줄 ") + std::to_string(i);
  }
  // Stops the test if the sample ever shrinks so far that it no longer exercises a long file.
  ASSERT_GT(srt.size(), 200'000u);
  write_file(box.root() / "big.srt", srt);
  // The same bytes go through both entries, from memory and from disk, and must give one result.
  EXPECT_EQ(srt_bytes_to_text(srt), text);
  EXPECT_EQ(srt_to_text(box.root() / "big.srt"), text);
}

TEST(SrtToText, UnreadableFileGivesEmptyText) {
  Sandbox box;
  // Failure to read is reported as empty text, not as an exception. A folder is the second case
  // because its path exists, so a check for existence alone would not catch it.
  EXPECT_EQ(srt_to_text(box.root() / "missing.srt"), "");
  fs::create_directories(box.root() / "dir.srt");
  EXPECT_EQ(srt_to_text(box.root() / "dir.srt"), "");
}

TEST(Flow, LongParagraphClosesAtTheNextSentenceEnd) {
  // Holds no sentence end, so a paragraph made only of this word has no place to close.
  std::string const word = "가나다라마바사아자";  // 9 code points, 27 bytes
  std::vector<std::string> lines;
  // 32 entries of 9 characters plus spaces: 319 characters, no sentence end.
  for (int i = 0; i < 32; ++i) lines.push_back(word);
  lines.push_back("끝.");  // 322: ends a sentence, closes
  lines.push_back("next");
  // The running length is 319 after the 32 words (288 characters and 31 spaces); a space and the
  // two characters of the last line make 322.
  std::string text = flow(lines);
  auto cut = text.find("\n\n");
  ASSERT_NE(cut, std::string::npos);
  // The cut is a byte offset, here 900, as each Hangul syllable takes three bytes in UTF-8.
  // cp_length turns that prefix into the 322 code points the limit is stated in.
  EXPECT_EQ(cp_length(text.substr(0, cut)), 322u);
  EXPECT_TRUE(text.substr(0, cut).ends_with("끝."));
  // Skips the two line feeds of the break; the text after it starts without a space.
  EXPECT_EQ(text.substr(cut + 2), "next");

  // Below 320 characters a sentence end does not close the paragraph.
  EXPECT_EQ(flow({"One.", "Two."}), "One. Two.");
  // Without a sentence end a paragraph is never cut, however long.
  std::vector<std::string> endless(100, word);
  // 100 words and 99 spaces make 999 characters, about three times the limit.
  EXPECT_EQ(flow(endless).find("\n\n"), std::string::npos);
  // 36 words are already 359 characters, so the end mark alone decides the cut. The "x" after it
  // gives the break something to separate. Two of the marks are multi-byte in UTF-8, so looking at
  // a single last byte would not do.
  for (char const* end : {"!", "?", "…", "。"}) {
    std::vector<std::string> l(36, word);
    l.push_back(end);
    l.push_back("x");
    EXPECT_NE(flow(l).find("\n\n"), std::string::npos) << end;
  }
}

// An empty entry asks for a paragraph break. Several in a row make one, and those before the first
// text or after the last make none.
TEST(Flow, Breaks) {
  EXPECT_EQ(flow({"", "", "a", "", "", "b", ""}), "a\n\nb");
  EXPECT_EQ(flow({}), "");
}

// The fraction is filled with zeros on the right, so "5" is 500 ms, "05" is 50 ms and "004" is 4
// ms. The rest adds up plainly: 1:02:03 is 3600 + 120 + 3 = 3723 s.
TEST(Secs, FractionPaddedToMilliseconds) {
  EXPECT_DOUBLE_EQ(secs("0", "00", "01", "5"), 1.5);
  EXPECT_DOUBLE_EQ(secs("0", "00", "01", "05"), 1.05);
  EXPECT_DOUBLE_EQ(secs("1", "02", "03", "004"), 3723.004);
  EXPECT_DOUBLE_EQ(secs("100", "00", "00", "000"), 360000.0);
}

// Only the last tag before .srt is taken off, so "Learn Node.js.ko.srt" keeps its ".js". A name
// that would be left empty keeps its tag.
TEST(WriteSubText, NamesAndBytes) {
  Sandbox box;
  struct Case {
    char const* srt;
    char const* txt;
  } const cases[] = {
      {"제목.ko-orig.srt", "제목.txt"}, {"Learn Node.js.ko.srt", "Learn Node.js.txt"},
      {"Title.fr.srt", "Title.txt"},  // any tag of that shape
      {"Title.en-US.srt", "Title.txt"}, {"plain.srt", "plain.txt"},
      {".ko.srt", ".ko.txt"},  // nothing before the tag
  };
  // The 3 s pause between the cues makes two paragraphs, so the written file has a break in which
  // line ends can be checked.
  std::string const srt = cue(1, "00:00:00,000", "00:00:01,000", "첫 줄") +
                          cue(2, "00:00:04,000", "00:00:05,000", "둘째 문단");
  for (auto const& c : cases) {
    // Each case has a folder of its own, since two of them write the same Title.txt and would
    // otherwise hide each other's result.
    fs::path dir = box.root() / path_from_utf8("받은 자막") / path_from_utf8(c.srt);
    fs::create_directories(dir);
    write_file(dir / path_from_utf8(c.srt), srt);
    auto written = write_sub_text(dir / path_from_utf8(c.srt));
    // ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(written) << c.srt;
    EXPECT_EQ(*written, dir / path_from_utf8(c.txt));
    // Byte order mark, the platform's line ends (CRLF on Windows), no end newline.
    std::string const eol(platform::text_line_end());
    EXPECT_EQ(read_file(dir / path_from_utf8(c.txt)), "\xEF\xBB\xBF첫 줄" + eol + eol + "둘째 문단") << c.srt;
  }
  // An existing file of that name is replaced.
  fs::path d = box.root() / "again";
  // Longer than the new text, so anything left over from the old file would show in the
  // comparison.
  write_file(d / "t.txt", "old contents, longer than the new");
  write_file(d / "t.ko.srt", cue(1, "00:00:00,000", "00:00:01,000", "new"));
  ASSERT_TRUE(write_sub_text(d / "t.ko.srt"));
  EXPECT_EQ(read_file(d / "t.txt"), "\xEF\xBB\xBFnew");
  // Nothing written without a file or without text.
  EXPECT_FALSE(write_sub_text(d / "none.ko.srt"));
  // A file that can be read but has no time line yields no text, and then no empty .txt may be
  // left beside it.
  write_file(d / "empty.ko.srt", "no cues here\n");
  EXPECT_FALSE(write_sub_text(d / "empty.ko.srt"));
  EXPECT_FALSE(fs::exists(d / "empty.txt"));
}

TEST(MakeText, TheTextOfEverySrtThatHasAny) {
  Sandbox box;
  fs::path const root = box.root() / path_from_utf8("한글 폴더");
  fs::path srt = root / path_from_utf8("영상.ko.srt");
  write_file(srt, cue(1, "00:00:00,000", "00:00:01,000", "말"));
  write_file(root / path_from_utf8("빈.ko.srt"), "no cues here\n");
  write_file(root / path_from_utf8("둘.en.vtt"), "WEBVTT\n");
  // Of the four paths only the first gives a file: the second is missing, the third has no cues
  // and the fourth is not an SRT. The others are passed over without stopping the run, and the
  // result lists just what was written.
  auto written = make_text({path_to_utf8(srt), path_to_utf8(root / "missing.ko.srt"),
                            path_to_utf8(root / path_from_utf8("빈.ko.srt")), path_to_utf8(root / path_from_utf8("둘.en.vtt"))});
  EXPECT_EQ(written, std::vector<fs::path>{root / path_from_utf8("영상.txt")});
  EXPECT_EQ(read_file(root / path_from_utf8("영상.txt")), "\xEF\xBB\xBF말");
  EXPECT_FALSE(fs::exists(root / path_from_utf8("빈.txt")));
  EXPECT_FALSE(fs::exists(root / path_from_utf8("둘.txt")));
  EXPECT_TRUE(make_text({}).empty());
}

TEST(SubText, TextFileFirstThenSrtFallback) {
  Sandbox box;
  fs::path dir = box.root() / path_from_utf8("한글 폴더");
  write_file(dir / path_from_utf8("a - 댓글.txt"), "comments, not subtitles");
  // Mixes CR LF and a lone CR behind a byte order mark. The mark is dropped and both kinds of line
  // end come back as LF.
  write_file(dir / "a.txt", "\xEF\xBB\xBFline one\r\n\r\nline\rtwo");
  write_file(dir / "a.ko.srt", cue(1, "00:00:00,000", "00:00:01,000", "from srt"));
  write_file(dir / "b.ko.srt", "");
  // The comments file and the missing one are passed over, and a.txt wins over the SRT listed
  // after it.
  EXPECT_EQ(sub_text({path_to_utf8(dir / path_from_utf8("a - 댓글.txt")), path_to_utf8(dir / "gone.txt"),
                      path_to_utf8(dir / "a.txt"), path_to_utf8(dir / "a.ko.srt")}),
            "line one\n\nline\ntwo");

  // With no usable text file the SRTs are tried in order; b.ko.srt is empty, so the next one
  // answers.
  EXPECT_EQ(sub_text({path_to_utf8(dir / path_from_utf8("a - 댓글.txt")), path_to_utf8(dir / "b.ko.srt"),
                      path_to_utf8(dir / "a.ko.srt")}),
            "from srt");

  // An empty text file is the answer even when an SRT has text.
  write_file(dir / "empty.txt", "\xEF\xBB\xBF");
  EXPECT_EQ(sub_text({path_to_utf8(dir / "empty.txt"), path_to_utf8(dir / "a.ko.srt")}), "");

  // A comments file is not used even as a last resort.
  EXPECT_EQ(sub_text({path_to_utf8(dir / path_from_utf8("a - 댓글.txt"))}), "");
}

}  // namespace
}  // namespace vellomi::subtitles
