/*
 * Checks the texts shown for failed jobs: tables feed raw tool output to humanize_error and expect
 * a Korean explanation, a blank line and then the raw message. One message can fit several
 * explanations, so the tables also fix which one wins, and a change in the order of the rules
 * shows up here. Other tests cover messages that already carry a Korean sentence, and the yes/no
 * checks for refusals, missing formats, pages without a video and passing tool failures. The
 * inputs are plain strings and Job objects filled in by hand, so no tool has to run.
 */
#include "jobs/explain.h"

#include <gtest/gtest.h>

#include "jobs/job.h"

namespace vellomi::jobs {
namespace {

// Expected head when no more specific explanation fits. The raw message still follows it, so the
// details are kept.
constexpr char UNKNOWN[] = "받지 못했습니다 — 주소가 맞는지, 인터넷 연결이 되는지 확인해 주세요.";

// The engine update result a table's text names ("" for none).
engine::EngineUpdate update_named(std::string const& name) {
  using engine::EngineUpdate;
  // The results are listed by hand, so one added to the enum must be added here before a table can
  // name it. The lookup compares with engine_update_name's spelling.
  for (auto r : {EngineUpdate::none, EngineUpdate::updated, EngineUpdate::same, EngineUpdate::failed})
    if (engine::engine_update_name(r) == name) return r;
  // ADD_FAILURE records the failure without leaving the function, so a misspelled name fails the
  // test and the row still runs with none.
  ADD_FAILURE() << "no result is named " << name;
  return EngineUpdate::none;
}

// Several messages fit more than one row, and the expected head shows which comes first. "Private
// video. Sign in if..." gets the private-video text and not the login one, and a 429 that mentions
// subtitles gets the subtitle text and not the general one. "Sign In To CONFIRM" shows that letter
// case is ignored.
TEST(HumanizeError, RowsInOrder) {
  struct Case {
    std::string message;
    // True selects the wording that says automatic retries were already made, so the user isn't
    // told to repeat them.
    bool tried;
    // Changes the advice only together with tried in the 403 rows: "failed" points to the engine
    // button, "same" asks the user to wait 10 to 30 minutes. With tried false, "failed" still
    // gives the plain 403 text.
    std::string engine;
    std::string head;  // the explanation before the blank line
  };
  Case const cases[] = {
      {"ERROR: Requested format is not available", false, "",
       "받을 수 있는 영상 형식을 찾지 못했습니다 — 엔진이 오래됐을 수 있습니다.\n→ [엔진 업데이트 후 재시도]를 눌러 주세요."},
      {"No video formats found!", true, "same",
       "받을 수 있는 영상 형식을 찾지 못했습니다. 자동으로 엔진 새 버전을 확인하고 다시 받아 봤지만 같습니다. 잠시 뒤 [다시 시도]를, 계속되면 [로그인 상태로 다시 시도]를 눌러 주세요."},
      {"Sign In To CONFIRM you're not a bot", false, "",
       "유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요."},
      {"cookies are required", false, "", "유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요."},
      {"Private video. Sign in if you've been granted access", false, "",
       "비공개 영상입니다. 볼 수 있는 계정으로 로그인돼 있다면 [로그인 상태로 다시 시도]를 눌러 주세요."},
      {"This is a private video", false, "",
       "비공개 영상입니다. 볼 수 있는 계정으로 로그인돼 있다면 [로그인 상태로 다시 시도]를 눌러 주세요."},
      {"Sorry, this video is age-restricted", false, "", "연령 제한 영상입니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요."},
      {"Join this channel to get access", false, "",
       "멤버십 전용 영상입니다.\n→ 멤버 계정으로 로그인한 상태에서 [로그인 상태로 다시 시도]를 눌러 주세요."},
      {"Could not copy Chrome cookie database", false, "",
       "브라우저에서 로그인 정보를 읽지 못했습니다.\n→ 브라우저를 완전히 종료한 뒤 [로그인 상태로 다시 시도]에서 "
       "브라우저를 다시 고르거나, 설정에 쿠키 파일을 넣어 주세요."},
      {"HTTP Error 429: Too Many Requests while fetching subtitles", false, "",
       "자막을 받는 중 유튜브가 요청을 막았습니다(429). 영상 자체는 문제가 없으니, '영상만'으로 받거나 몇 분 뒤 다시 시도하세요."},
      {"HTTP Error 429: Too Many Requests", false, "", "요청이 많아 유튜브가 잠시 막았습니다. 몇 분 뒤 다시 시도하세요."},
      {"HTTP Error 403: Forbidden", true, "failed",
       "유튜브가 전송을 거부했습니다(403). 자동으로 세 번 다시 받았지만 계속 거부합니다. 엔진 새 버전 확인은 실패했습니다 — [엔진 업데이트 후 재시도]를 눌러 주세요. 그래도 안 되면 10~30분 뒤 [다시 시도] 또는 [로그인 상태로 다시 시도]."},
      {"HTTP Error 403: Forbidden", true, "same",
       "유튜브가 전송을 거부했습니다(403). 자동으로 세 번 다시 받고 엔진 새 버전까지 확인했지만 계속 거부합니다. 10~30분 뒤 [다시 시도]를 눌러 주세요. 계속되면 [로그인 상태로 다시 시도]로 받아 보세요."},
      {"HTTP Error 403: Forbidden", false, "failed",
       "유튜브가 전송을 거부했습니다(403). 유튜브 규격 변경이 원인인 경우가 대부분입니다.\n→ [엔진 업데이트 후 재시도]를 눌러 주세요."},
      {"[Errno 28] No space left on device", false, "", "디스크 공간이 부족합니다. 저장 폴더의 여유 공간을 확인하세요."},
      {"디스크 공간 부족", false, "", "디스크 공간이 부족합니다. 저장 폴더의 여유 공간을 확인하세요."},
      {"Video unavailable. This video has been removed", false, "", "재생할 수 없는 영상입니다(삭제·비공개·지역 제한)."},
      {"Postprocessing: Conversion failed!", false, "",
       "영상·음성을 합치는 중 오류가 났습니다.\n→ [도구 다시 준비 후 재시도]를 눌러 주세요(위쪽 상태가 «준비 필요»일 때 [지금 준비하기]와 같은 일입니다)."},
      {"[generic] Unsupported URL: https://example.com", false, "",
       "지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요."},
      {"'x' is not a valid URL", false, "", "지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요."},
      {"<urlopen error [Errno -2] Name or service not known>", false, "",
       "인터넷 연결이 불안정합니다. 연결을 확인하고 다시 시도하세요."},
      {"Read timed out.", false, "", "인터넷 연결이 불안정합니다. 연결을 확인하고 다시 시도하세요."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.message);
    std::string out = humanize_error(c.message, c.tried, update_named(c.engine));
    // Full equality, so a message that is trimmed, re-cased or otherwise altered behind the blank
    // line fails too.
    EXPECT_EQ(out, c.head + "\n\n" + c.message);
  }
  // An empty message stays empty; it must not fall through to the unknown-error head.
  EXPECT_EQ(humanize_error(""), "");
  // Digits inside a port or an id are no status code.
  EXPECT_EQ(humanize_error("ERROR: Unsupported URL: http://127.0.0.1:42985/empty.html"),
            "지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요.\n\n"
            "ERROR: Unsupported URL: http://127.0.0.1:42985/empty.html");
  // The message holds "Forbidden" and the digits 403 inside 14031, yet must not count as a 403,
  // because the digits are part of a longer number. "Error 404" without "HTTP" or "not found"
  // isn't enough for the missing-page text either.
  EXPECT_EQ(humanize_error("Error 404: Forbidden path /v/14031"),
            std::string(UNKNOWN) + "\n\nError 404: Forbidden path /v/14031");
}

// These explanations rank below those of the first table. "Video unavailable: HTTP Error 404: Not
// Found" fits both groups and must keep the unavailable text.
TEST(HumanizeError, RowsAfterTheThirteen) {
  std::string const missing =
      "그 주소에 페이지가 없습니다(404). 주소가 맞는지 확인해 주세요. 지워진 영상일 수도 있습니다.";
  // Used when the server refuses the connection, under either the Linux or the Windows error text.
  // The same refusal wrapped in "urlopen error" gets the unstable-connection text instead, since
  // that row is tried earlier.
  std::string const refused =
      "주소의 서버가 연결을 받지 않습니다. 주소가 맞는지, 인터넷 연결이 되는지 확인한 뒤 [다시 시도]를 눌러 "
      "주세요.";
  std::string const no_subs =
      "이 영상에는 받을 수 있는 한국어·영어 자막이 없습니다. 영상이 필요하면 '영상'으로 받아 주세요.";
  struct Case {
    std::string message;
    std::string head;
  };
  Case const cases[] = {
      {"[generic] Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: Not Found>)",
       missing},
      {"HTTP Error 404: File not found", missing},
      {"[generic] Unable to download webpage: [Errno 111] Connection refused (caused by "
       "TransportError('[Errno 111] Connection refused'))",
       refused},
      {"[WinError 10061] No connection could be made because the target machine actively refused it",
       refused},
      {"[info] There are no subtitles for the requested languages", no_subs},
      {"x has no subtitles", no_subs},
      // A port or an id holding the digits is no 404.
      {"Error at 127.0.0.1:40404: something odd happened", UNKNOWN},
      {"something odd happened", UNKNOWN},
      {"OSError: Permission denied", UNKNOWN},
      // The earlier rows come first.
      {"Video unavailable: HTTP Error 404: Not Found", "재생할 수 없는 영상입니다(삭제·비공개·지역 제한)."},
      {"<urlopen error [Errno 111] Connection refused>", "인터넷 연결이 불안정합니다. 연결을 확인하고 다시 시도하세요."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.message);
    // The retry flag and the update result are left at their defaults here, since these heads are
    // expected without either.
    EXPECT_EQ(humanize_error(c.message), c.head + "\n\n" + c.message);
  }
}

// A message that already opens with a Korean sentence gets no second head. An exception kind in
// front of it moves behind the blank line: "OSError: S" followed by "Not a directory" becomes S,
// then "OSError: Not a directory".
TEST(HumanizeError, AKoreanSentenceOfOursIsKept) {
  struct Case {
    std::string message;
    std::string notice;
  };
  Case const cases[] = {
      {"저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\nNot a directory",
       "저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\nNot a directory"},
      // describe_failure's kind goes behind the sentence, with the raw text.
      {"OSError: 저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\nNot a directory",
       "저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\nOSError: Not a directory"},
      {"가져온 댓글이 없습니다.", "가져온 댓글이 없습니다."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(humanize_error(c.message), c.notice);
    // Both functions must agree: humanize_error has to hand on the notice as korean_notice gives
    // it, with nothing added.
    EXPECT_EQ(korean_notice(c.message), c.notice);
  }
  // Korean letters alone don't make a notice. A video title inside tool output must give nullopt,
  // or the raw line would be shown as if it were an explanation. The empty string gives nullopt as
  // well, not an empty notice.
  for (std::string other : {"ERROR: 제목 없는 영상: HTTP Error 500", "[youtube] 영상", "OSError: x", ""})
    EXPECT_EQ(korean_notice(other), std::nullopt) << other;
}

// The file extensions decide. One video among the names is enough to make the answer false, as
// with the .png and .webm pair, and an empty list is false too.
TEST(NotAVideo, NamesOfTheEntries) {
  struct Case {
    std::vector<std::string> names;
    bool expected;
  };
  Case const cases[] = {
      {{"/w/note [note].unknown_video"}, true},
      {{"/w/pic [pic].png"}, true},
      {{"/w/강의 [x].mp4"}, false},
      {{"/w/a [a].png", "/w/b [b].webm"}, false},
      {{}, false},  // yt-dlp named nothing: it said why itself
  };
  for (auto const& c : cases) EXPECT_EQ(not_a_video(c.names), c.expected) << testing::PrintToString(c.names);
  // The result has the same layout as humanize_error's: explanation, blank line, raw text.
  EXPECT_EQ(not_a_video_error("[info] note: Downloading 1 format(s): 0"),
            "영상이 있는 페이지가 아닙니다. 유튜브 영상·재생목록 주소가 맞는지 확인해 주세요.\n\n"
            "[info] note: Downloading 1 format(s): 0");
}

TEST(HumanizeError, SystemFailuresAfterTheThirteenRows) {
  // Shared by a read-only file system, a denied permission and a forbidden operation, since
  // choosing another folder is the remedy for all three.
  std::string const read_only =
      "저장 폴더에 쓸 수 없습니다(읽기 전용이거나 쓰기 권한이 없는 폴더). [폴더 선택]으로 쓸 수 있는 "
      "폴더를 고른 뒤 [다시 시도]를 눌러 주세요.";
  // Covers an exceeded quota and a bare ENOSPC. "No space left on device" is caught by an earlier
  // row with a shorter text, so the two disk texts differ on purpose in these tables.
  std::string const full =
      "디스크가 가득 찼습니다. 필요 없는 파일을 지우거나 [폴더 선택]으로 여유 공간이 있는 폴더를 "
      "고른 뒤 [다시 시도]를 눌러 주세요.";
  std::string const long_name =
      "파일 이름이 너무 깁니다. [폴더 선택]으로 더 짧은 경로의 폴더를 고른 뒤 [다시 시도]를 눌러 "
      "주세요.";
  // The address is passed as a command line argument, so one beyond the system's limit surfaces as
  // E2BIG when the child is started, not as a download error.
  std::string const long_address = "주소가 너무 깁니다. 영상 주소만 복사해 다시 붙여 넣어 주세요.";
  struct Case {
    std::string message;
    std::string head;
  };
  Case const cases[] = {
      {"unable to open for writing: [Errno 30] Read-only file system: 'clip.mp4.part'", read_only},
      {"[Errno 13] Permission denied: '/srv/clip.mp4.part'", read_only},
      {"filesystem error: cannot rename: Operation not permitted [a.mp4] [b.mp4]", read_only},
      {"[WinError 5] Access is denied", read_only},
      {"[Errno 122] Disk quota exceeded", full},
      {"OSError: [Errno 28] ENOSPC", full},
      {"[Errno 36] File name too long: '긴 제목.ko.vtt.part'", long_name},
      {"OSError: Argument list too long", long_address},
      {"spawn: [Errno 7] E2BIG", long_address},
      // The earlier rows come first.
      {"[Errno 28] No space left on device", "디스크 공간이 부족합니다. 저장 폴더의 여유 공간을 확인하세요."},
      {"Could not copy Chrome cookie database: Permission denied",
       "브라우저에서 로그인 정보를 읽지 못했습니다.\n→ 브라우저를 완전히 종료한 뒤 [로그인 상태로 다시 시도]에서 "
       "브라우저를 다시 고르거나, 설정에 쿠키 파일을 넣어 주세요."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(humanize_error(c.message), c.head + "\n\n" + c.message);
  }
  // Returns only the head, without the raw message, and an empty string when the failure isn't one
  // of the system's. Callers can therefore tell "not mine" from an explanation.
  EXPECT_EQ(system_explanation("HTTP Error 404: Not Found"), "");
  // An engine that cannot be started is not a folder problem; the engine's
  // own folder refused is one.
  EXPECT_EQ(system_explanation("OSError: Permission denied"), "");
  // The path in front of "Permission denied" is what makes this a folder problem; the line above
  // has the same words without a path.
  EXPECT_EQ(system_explanation("cannot create /d/.vellomi-work-1: Permission denied"), read_only);
}

// Failures that a newer or complete engine can mend. In a message of several lines, a missing
// JavaScript runtime or an unsolved challenge wins over "Requested format is not available", which
// is only its result.
TEST(HumanizeError, EngineRowsNameTheEngineButton) {
  // Expected for an unknown option whichever option is named, and also when the usage text comes
  // before the error.
  std::string const too_old =
      "엔진(yt-dlp)이 너무 오래돼 이 프로그램의 명령을 알아듣지 못합니다(2023.06.21 이후 버전이 필요합니다).\n"
      "→ [엔진 업데이트 후 재시도]를 눌러 주세요.";
  std::string const js =
      "유튜브 영상 주소를 풀어내는 데 필요한 JavaScript 실행 환경을 엔진이 찾지 못했습니다.\n"
      "→ [필요한 도구 준비하기]를 눌러 주세요. 계속되면 [엔진 업데이트 후 재시도]를 눌러 주세요.";
  std::string const challenge =
      "유튜브가 바꾼 재생 보호(서명 확인)를 엔진이 풀지 못했습니다 — 엔진이 오래됐을 수 있습니다.\n"
      "→ [엔진 업데이트 후 재시도]를 눌러 주세요.";
  std::string const formats =
      "받을 수 있는 영상 형식을 찾지 못했습니다 — 엔진이 오래됐을 수 있습니다.\n→ [엔진 업데이트 후 재시도]를 눌러 주세요.";
  struct Case {
    std::string message;
    std::string head;
  };
  Case const cases[] = {
      {"Usage: yt-dlp [OPTIONS] URL [URL...]\n\nyt-dlp: error: no such option: --no-quiet", too_old},
      {"yt-dlp: error: no such option: --progress-template", too_old},
      {"WARNING: [youtube] No supported JavaScript runtime could be found. YouTube extraction without a JS runtime "
       "has been deprecated",
       js},
      {"WARNING: [youtube] abcdefghijk: n challenge solving failed: Some formats may be missing", challenge},
      {"WARNING: [youtube] abcdefghijk: Signature solving failed: Some formats may be missing", challenge},
      // The cause comes before what followed from it.
      {"WARNING: [youtube] No supported JavaScript runtime could be found.\nERROR: [youtube] abcdefghijk: "
       "Requested format is not available. Use --list-formats for a list of available formats",
       js},
      {"WARNING: [youtube] x: n challenge solving failed\nERROR: Requested format is not available", challenge},
      {"ERROR: [youtube] abcdefghijk: Requested format is not available. Use --list-formats", formats},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.message);
    std::string out = humanize_error(c.message);
    EXPECT_EQ(out, c.head + "\n\n" + c.message);
    // The messages don't contain the button's label, so it must come from the explanation. This
    // still fails if the label is dropped from both the code and the expected heads.
    EXPECT_NE(out.find("[엔진 업데이트 후 재시도]"), std::string::npos);
  }
  // No engine at all: the advice to reinstall cannot mend that, so only the
  // button is named.
  for (std::string missing : {"RuntimeError: 엔진(yt-dlp)을 찾지 못했습니다. 프로그램을 다시 설치해 주세요.",
                              "엔진(yt-dlp)을 찾지 못했습니다."})
    EXPECT_EQ(humanize_error(missing), "엔진(yt-dlp)이 없습니다. [필요한 도구 준비하기]를 눌러 준비해 주세요.")
        << missing;
}

// is_forbidden needs both the word and 403 as a number of its own, in either order and any letter
// case. 4030 fails because another digit follows, and "HTTP Error 403" fails because the word is
// absent.
TEST(RefusalTests, ForbiddenAndNoFormats) {
  EXPECT_TRUE(is_forbidden("ERROR: unable to download video data: HTTP Error 403: Forbidden"));
  EXPECT_TRUE(is_forbidden("FORBIDDEN (403)"));
  EXPECT_FALSE(is_forbidden("HTTP Error 4030: Forbidden"));
  EXPECT_FALSE(is_forbidden("HTTP Error 403"));
  EXPECT_TRUE(no_formats("ERROR: [youtube] x: Requested format is not available. Use --list-formats"));
  EXPECT_TRUE(no_formats("No video formats found!"));
  EXPECT_FALSE(no_formats("format ok"));
}

// A failure counts as transient when the error or the recent log points at the media tools. A
// login demand, an unavailable video or a 429 in the log outweighs that, because running the tool
// again wouldn't help.
TEST(TransientToolFailure, Table) {
  struct Case {
    // May be empty while the log alone gives the evidence, as in the first row. With both empty
    // the answer is false.
    std::string error;
    std::vector<std::string> log;
    bool expected;
  };
  Case const cases[] = {
      {"", {"Process exited with 0xC0000142"}, true},
      {"ffprobe not found", {}, true},
      {"Postprocessing: Error opening output files", {}, true},
      {"", {"ERROR: unable to obtain file audio codec with ffprobe"}, true},
      {"Conversion failed with exit code 1", {}, true},
      {"ffmpeg exited", {"Sign in to confirm"}, false},
      {"ffmpeg failed", {"Video unavailable"}, false},
      {"ffmpeg failed", {"HTTP Error 429"}, false},
      {"ffmpeg failed", {"error message was printed"}, false},  // "age" inside "message"
      {"HTTP Error 403: Forbidden", {}, false},
      {"", {}, false},
  };
  for (auto const& c : cases) {
    // A fresh job for each row, so log lines of one row can't decide the next.
    Job job("u", nullptr);
    job.error = c.error;
    job.log.assign(c.log.begin(), c.log.end());
    EXPECT_EQ(transient_tool_failure(job), c.expected) << c.error;
  }
  // Only the last 12 log lines count.
  Job job("u", nullptr);
  // With the twelve plain lines after it this is the 13th from the end, just outside the window,
  // so the answer must be false.
  job.log.push_back("ffmpeg crashed");
  for (int i = 0; i < 12; ++i) job.log.push_back("plain");
  EXPECT_FALSE(transient_tool_failure(job));
  // Removes the crash line, so the true result below can only come from the line added next. That
  // line is in lower case where the table has upper case, so the match must ignore case.
  job.log.pop_front();
  job.log.push_back("0xc0000142");
  EXPECT_TRUE(transient_tool_failure(job));
}

}  // namespace
}  // namespace vellomi::jobs
