/*
 * Turns the failure text of a download into a Korean notice: a sentence with advice, a blank line,
 * then the raw message. humanize_error tries its sources in a fixed order: the no-engine case, the
 * rows of explanation (which end in system_explanation and the engine's age), korean_notice, and
 * last a general sentence. The rows form an ordered list in which the first match wins, so narrow
 * wordings have to stand above broad ones. The predicates at the end read the same kind of text to
 * classify a failure instead of explaining it.
 */
#include "jobs/explain.h"

#include <initializer_list>
#include <vector>

#include <re2/re2.h>

#include "core/text.h"
#include "jobs/job.h"
#include "tools/status.h"

namespace vellomi::jobs {
namespace {

bool any_of(std::string const& text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (contains(text, w)) return true;
  return false;
}

// The status codes as whole numbers: a port or an id that merely holds the
// digits ("127.0.0.1:42985") is no refusal.
bool says_429(std::string const& text) {
  // Compiled on the first call and shared by later ones. The \b on both sides wants a non-word
  // character or an end of the text there, so "http error 429:" matches and "id4290" does not.
  static RE2 const re(R"(\b429\b)");
  return RE2::PartialMatch(text, re);
}

bool says_403(std::string const& text) {
  static RE2 const re(R"(\b403\b)");
  return RE2::PartialMatch(text, re);
}

bool says_404(std::string const& text) {
  static RE2 const re(R"(\b404\b)");
  return RE2::PartialMatch(text, re);
}

// A Hangul syllable or letter (U+AC00..U+D7A3, U+3131..U+318E) begins `text`.
bool starts_with_hangul(std::string_view text) {
  // Both ranges lie where UTF-8 takes three bytes, so a shorter text cannot begin with such a
  // character, and the reads of bytes 1 and 2 below stay in bounds.
  if (text.size() < 3) return false;
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(text[i])); };
  if ((byte(0) & 0xF0u) != 0xE0u) return false;
  // Joins the 4 + 6 + 6 payload bits. For "한" (ED 95 9C) that is 0xD000 | 0x540 | 0x1C = 0xD55C,
  // inside the syllable range.
  unsigned cp = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
  return (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x3131 && cp <= 0x318E);
}

// The generic sentence for a failure no row knows; the raw text follows it.
constexpr char UNKNOWN_FAILURE[] = "받지 못했습니다 — 주소가 맞는지, 인터넷 연결이 되는지 확인해 주세요.";

// What a job says when no yt-dlp is there; its own advice (to reinstall)
// cannot mend that, so the explanation replaces it.
constexpr std::string_view NO_ENGINE = "엔진(yt-dlp)을 찾지 못했습니다";
constexpr char NO_ENGINE_TEXT[] = "엔진(yt-dlp)이 없습니다. [필요한 도구 준비하기]를 눌러 준비해 주세요.";

std::string too_old_text() {
  return std::string("엔진(yt-dlp)이 너무 오래돼 이 프로그램의 명령을 알아듣지 못합니다(") +
         tools::OLDEST_USABLE_ENGINE + " 이후 버전이 필요합니다).\n→ [엔진 업데이트 후 재시도]를 눌러 주세요.";
}

// Expects `m` already lowercased, since the words in the rows are lowercase. The first row that
// holds returns its sentence without the raw text, which humanize_error appends. `tried` and
// `engine` change the wording of the formats and 403 rows, and `engine_version` counts after the
// other rows have failed.
std::string explanation(std::string const& m, bool tried, engine::EngineUpdate engine, std::string_view engine_version) {
  // yt-dlp's option parser refuses an option it does not know yet.
  if (contains(m, "no such option")) return too_old_text();
  // Today's YouTube pages need a JavaScript runtime beside the engine to
  // solve their challenges; without one the formats go missing too, so
  // these rows come before the formats row.
  if (any_of(m, {"no supported javascript runtime", "js runtime", "javascript runtime"}))
    return "유튜브 영상 주소를 풀어내는 데 필요한 JavaScript 실행 환경을 엔진이 찾지 못했습니다.\n"
           "→ [필요한 도구 준비하기]를 눌러 주세요. 계속되면 [엔진 업데이트 후 재시도]를 눌러 주세요.";
  if (any_of(m, {"n challenge", "signature solving failed", "signature extraction failed"}))
    return "유튜브가 바꾼 재생 보호(서명 확인)를 엔진이 풀지 못했습니다 — 엔진이 오래됐을 수 있습니다.\n"
           "→ [엔진 업데이트 후 재시도]를 눌러 주세요.";
  // Has to stay above the "not available" row further down: "requested format is not available"
  // contains those words too and would be told as a deleted or blocked video.
  if (any_of(m, {"requested format is not available", "no video formats found"})) {
    if (tried)
      return "받을 수 있는 영상 형식을 찾지 못했습니다. 자동으로 엔진 새 버전을 확인하고 다시 받아 "
             "봤지만 같습니다. 잠시 뒤 [다시 시도]를, 계속되면 [로그인 상태로 다시 시도]를 눌러 "
             "주세요.";
    return "받을 수 있는 영상 형식을 찾지 못했습니다 — 엔진이 오래됐을 수 있습니다.\n"
           "→ [엔진 업데이트 후 재시도]를 눌러 주세요.";
  }
  if (any_of(m, {"sign in to confirm", "not a bot"}) ||
      (contains(m, "cookies") && contains(m, "required")))
    return "유튜브가 로그인 확인을 요구합니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.";
  if (contains(m, "private video"))
    return "비공개 영상입니다. 볼 수 있는 계정으로 로그인돼 있다면 [로그인 상태로 다시 시도]를 "
           "눌러 주세요.";
  if (contains(m, "age") && contains(m, "restrict"))
    return "연령 제한 영상입니다.\n→ 아래 [로그인 상태로 다시 시도]를 눌러 주세요.";
  if (any_of(m, {"members-only", "join this channel"}))
    return "멤버십 전용 영상입니다.\n→ 멤버 계정으로 로그인한 상태에서 [로그인 상태로 다시 "
           "시도]를 눌러 주세요.";
  // Needs one word from each list. "could not find" or "permission" alone fits many failures, so a
  // cookie or a browser must be named as well.
  if (any_of(m, {"could not copy", "failed to decrypt", "could not find", "permission"}) &&
      any_of(m, {"cookie", "browser"}))
    return "브라우저에서 로그인 정보를 읽지 못했습니다.\n→ 브라우저를 완전히 종료한 뒤 [로그인 상태로 다시 "
           "시도]에서 브라우저를 다시 고르거나, 설정에 쿠키 파일을 넣어 주세요.";
  if (says_429(m) || contains(m, "too many requests")) {
    // A 429 met while fetching subtitles says nothing against the video, so this case advises
    // taking the video alone.
    if (contains(m, "subtitle"))
      return "자막을 받는 중 유튜브가 요청을 막았습니다(429). 영상 자체는 문제가 없으니, "
             "'영상만'으로 받거나 몇 분 뒤 다시 시도하세요.";
    return "요청이 많아 유튜브가 잠시 막았습니다. 몇 분 뒤 다시 시도하세요.";
  }
  if (says_403(m) && contains(m, "forbidden")) {
    // Three wordings for a 403: retried but the engine check failed, retried with no failed check,
    // and not retried yet. A failed check without a retry falls through to the third.
    if (tried && engine == engine::EngineUpdate::failed)
      return "유튜브가 전송을 거부했습니다(403). 자동으로 세 번 다시 받았지만 계속 거부합니다. "
             "엔진 새 버전 확인은 실패했습니다 — [엔진 업데이트 후 재시도]를 눌러 주세요. 그래도 "
             "안 되면 10~30분 뒤 [다시 시도] 또는 [로그인 상태로 다시 시도].";
    if (tried)
      return "유튜브가 전송을 거부했습니다(403). 자동으로 세 번 다시 받고 엔진 새 버전까지 "
             "확인했지만 계속 거부합니다. 10~30분 뒤 [다시 시도]를 눌러 주세요. 계속되면 [로그인 "
             "상태로 다시 시도]로 받아 보세요.";
    return "유튜브가 전송을 거부했습니다(403). 유튜브 규격 변경이 원인인 경우가 대부분입니다.\n"
           "→ [엔진 업데이트 후 재시도]를 눌러 주세요.";
  }
  // Stands before the ffmpeg row, so a merge that stopped with "no space left" is explained by the
  // disk and not by the tools.
  if (any_of(m, {"no space left", "disk full", "공간"}))
    return "디스크 공간이 부족합니다. 저장 폴더의 여유 공간을 확인하세요.";
  // Broad words, so the rows for formats, sign-in, private, age and membership come first and keep
  // their more exact advice.
  if (any_of(m, {"unavailable", "not available", "removed"}))
    return "재생할 수 없는 영상입니다(삭제·비공개·지역 제한).";
  if (any_of(m, {"ffmpeg", "postprocessing"}))
    return "영상·음성을 합치는 중 오류가 났습니다.\n→ [도구 다시 준비 후 재시도]를 눌러 "
           "주세요(위쪽 상태가 «준비 필요»일 때 [지금 준비하기]와 같은 일입니다).";
  if (any_of(m, {"unsupported url", "is not a valid url"}))
    return "지원하지 않는 주소입니다. 유튜브 영상·재생목록 링크가 맞는지 확인하세요.";
  if (any_of(m, {"urlopen error", "getaddrinfo", "timed out"}))
    return "인터넷 연결이 불안정합니다. 연결을 확인하고 다시 시도하세요.";
  // The number alone could be part of a title, so an HTTP wording has to stand beside it.
  if (says_404(m) && any_of(m, {"http error", "not found"}))
    return "그 주소에 페이지가 없습니다(404). 주소가 맞는지 확인해 주세요. 지워진 영상일 수도 있습니다.";
  if (any_of(m, {"connection refused", "errno 111]", "winerror 10061", "actively refused"}))
    return "주소의 서버가 연결을 받지 않습니다. 주소가 맞는지, 인터넷 연결이 되는지 확인한 뒤 [다시 "
           "시도]를 눌러 주세요.";
  if (any_of(m, {"there are no subtitles", "has no subtitles", "no subtitles for the requested"}))
    return "이 영상에는 받을 수 있는 한국어·영어 자막이 없습니다. 영상이 필요하면 '영상'으로 받아 "
           "주세요.";
  // The operating system's words come after the rows above, so a message that fits both gets the
  // row's sentence.
  if (std::string e = system_explanation(m); !e.empty()) return e;
  // A failure no row names, from an engine known to be too old for the
  // command line, is most likely that.
  if (tools::engine_too_old(engine_version)) return too_old_text();
  // Empty means that no row holds; humanize_error then goes on to korean_notice and the general
  // sentence.
  return "";
}

}  // namespace

constexpr char READ_ONLY_FOLDER[] =
    "저장 폴더에 쓸 수 없습니다(읽기 전용이거나 쓰기 권한이 없는 폴더). [폴더 선택]으로 쓸 수 있는 "
    "폴더를 고른 뒤 [다시 시도]를 눌러 주세요.";

// Failures of the operating system, in yt-dlp's (Python's) or the system's
// words; tried only after the rows above.
std::string system_explanation(std::string_view message) {
  // Lowercases for itself because sub_choice_note passes the raw text, while explanation passes
  // text that is lowercase already.
  std::string m = lower_ascii(message);
  // A path follows these words when a folder or file refused; a program
  // that cannot be started says a bare "Permission denied", which is not this.
  if (any_of(m, {"read-only file system", "errno 30]", "erofs", "errno 13]", "permission denied:",
                 "permission denied [", "access is denied", "winerror 5]", "errno 1]",
                 "operation not permitted:", "operation not permitted ["}))
    return READ_ONLY_FOLDER;
  // The engine's own folder for the job, refused by the system.
  if (contains(m, "cannot create") && any_of(m, {"permission denied", "operation not permitted"}))
    return READ_ONLY_FOLDER;
  // These wordings and those of the disk row in explanation are also listed in disk_full; a new
  // one belongs in both places, or the sentence and the test will disagree.
  if (any_of(m, {"errno 28", "enospc", "disk quota exceeded", "errno 122", "not enough space"}))
    return "디스크가 가득 찼습니다. 필요 없는 파일을 지우거나 [폴더 선택]으로 여유 공간이 있는 "
           "폴더를 고른 뒤 [다시 시도]를 눌러 주세요.";
  if (any_of(m, {"file name too long", "filename too long", "errno 36", "enametoolong",
                 "path too long"}))
    return "파일 이름이 너무 깁니다. [폴더 선택]으로 더 짧은 경로의 폴더를 고른 뒤 [다시 시도]를 "
           "눌러 주세요.";
  // The closing bracket ends the number: "errno 7]" does not match "errno 75]", just as "errno 1]"
  // above does not match "errno 13]".
  if (any_of(m, {"argument list too long", "errno 7]", "e2big", "uri too long", "url too long"}))
    return "주소가 너무 깁니다. 영상 주소만 복사해 다시 붙여 넣어 주세요.";
  return "";
}

// The sentence opens with a Hangul syllable and a blank line parts it from the raw text, the form
// korean_notice recognizes. Blank raw text leaves the sentence alone, with no empty tail.
std::string not_a_video_error(std::string_view raw) {
  std::string head = "영상이 있는 페이지가 아닙니다. 유튜브 영상·재생목록 주소가 맞는지 확인해 주세요.";
  std::string tail = trim(raw);
  return tail.empty() ? head : head + "\n\n" + tail;
}

std::string file_step_disk_full_error(std::string_view raw) {
  std::string head =
      "디스크가 가득 차 영상의 자막 넣기/빼기를 마치지 못했습니다(영상은 그 전 모습으로 남아 "
      "있습니다). 필요 없는 파일을 지우거나 [폴더 선택]으로 여유 공간이 있는 폴더를 고른 뒤 [다시 "
      "시도]를 눌러 주세요.";
  std::string tail = trim(raw);
  return tail.empty() ? head : head + "\n\n" + tail;
}

bool not_a_video(std::vector<std::string> const& names) {
  // No names means that nothing was learned about the address, which is not the same as learning
  // that it holds no video.
  if (names.empty()) return false;
  for (auto const& n : names)
    if (has_video_ext(n)) return false;
  return true;
}

// The order of the steps decides the result. The no-engine text replaces the whole message, a
// matching row goes above the message, a sentence that is Korean already is kept, and whatever is
// left gets the general sentence. The raw message is appended as it came, not in the lowercase
// form used for matching.
std::string humanize_error(std::string_view message, bool tried, engine::EngineUpdate engine,
                           std::string_view engine_version) {
  if (trim(message).empty()) return "";
  if (contains(std::string(message), NO_ENGINE)) return NO_ENGINE_TEXT;
  std::string e = explanation(lower_ascii(message), tried, engine, engine_version);
  if (!e.empty()) return e + "\n\n" + std::string(message);
  if (auto ours = korean_notice(message)) return *ours;
  return std::string(UNKNOWN_FAILURE) + "\n\n" + std::string(message);
}

// Takes a message apart into an optional kind, a Korean head and a tail, and moves the kind from
// the head to the tail. "DownloadError: 실패했습니다\n\nraw" becomes "실패했습니다\n\nDownloadError: raw".
std::optional<std::string> korean_notice(std::string_view message) {
  std::string text = trim(message);
  // describe_failure's "{kind}: " may stand before a sentence of ours.
  static RE2 const kind(R"(([A-Za-z]+(?:Error|Exception|Expired)): )");
  std::string name;
  re2::StringPiece rest(text);
  // Consume matches at the start of `rest` and moves it past the kind on success; on failure
  // `rest` still covers the whole text, so a message without a kind is tested from its first
  // character.
  if (!RE2::Consume(&rest, kind, &name)) name.clear();
  if (!starts_with_hangul(std::string_view(rest.data(), rest.size()))) return std::nullopt;
  std::string body(rest.data(), rest.size());
  auto cut = body.find("\n\n");
  // With no blank line there is no raw part to carry the kind, so the sentence is returned without
  // it.
  if (cut == std::string::npos) return body;
  std::string tail = trim(body.substr(cut + 2));
  std::string head = trim(body.substr(0, cut));
  if (tail.empty()) return head;
  return head + "\n\n" + (name.empty() ? "" : name + ": ") + tail;
}

bool disk_full(std::string_view text) {
  return any_of(lower_ascii(text), {"no space left", "disk full", "errno 28", "enospc",
                                    "disk quota exceeded", "errno 122", "not enough space"});
}

bool is_forbidden(std::string_view text) {
  std::string low = lower_ascii(text);
  // Wants the word and the number together, like the 403 row of explanation.
  return contains(low, "forbidden") && says_403(low);
}

bool no_formats(std::string_view text) {
  // The same two wordings as the formats row of explanation; keep them in step.
  std::string low = lower_ascii(text);
  return contains(low, "requested format is not available") ||
         contains(low, "no video formats found");
}

// Judges by the job's error and the end of its log. The lines are copied inside `locked`, and the
// searching is done on the copy afterwards.
bool transient_tool_failure(Job const& job) {
  std::vector<std::string> parts;
  job.locked([&](Job const& j) {
    parts.push_back(j.error);
    // Index of the first of the last 12 lines: a log of 20 starts at 8, and one of 12 or fewer
    // starts at 0, which also avoids an unsigned wrap.
    std::size_t from = j.log.size() > 12 ? j.log.size() - 12 : 0;
    for (std::size_t i = from; i < j.log.size(); ++i) parts.push_back(j.log[i]);
  });
  std::string text = lower_ascii(join(parts, " "));
  // Checked before the tool words, because a log can hold both: a sign-in demand stays a refusal
  // even if a later line speaks of an exit code.
  if (any_of(text, {"sign in", "private video", "members-only", "age", "unavailable", "not a bot"}) ||
      says_429(text))
    return false;
  return any_of(text, {"0xc0000142", "ffmpeg", "ffprobe", "postprocessing",
                       "unable to obtain file audio codec", "exit code", "error opening output"});
}

}  // namespace vellomi::jobs
