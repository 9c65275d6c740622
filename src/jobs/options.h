#pragma once
// What one download asks for, read once from its request (or from the job
// list) into a record with types. The record keeps the keys of the request
// and of the stored job list, so a list written before still loads.
//
// Adding an option: a member here, one line in read_options and one in
// stored_options (when it is kept with the job).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vellomi::jobs {

// What a download brings: `none` is the comments only (with want_comments)
// or nothing at all; `audio` the sound alone, in an audio file.
enum class Mode { video, video_subs, subs, none, audio };

// The mode's text as the request and the job list spell it.
std::string_view mode_text(Mode mode);
// The mode of a text; none for a text no mode has. "comments", an older
// spelling, is `none` with the comments wanted.
std::optional<Mode> mode_of(std::string_view text);
inline bool wants_video(Mode m) { return m == Mode::video || m == Mode::video_subs; }
inline bool wants_subs(Mode m) { return m == Mode::video_subs || m == Mode::subs; }

// The members that belong to one job of a request: the entries of a
// playlist asked for ("1,3,5", becomes --playlist-items) and the number of
// entries the screen saw. Kept with the job, never in the configuration.
inline constexpr char PLAYLIST_ITEMS_KEY[] = "playlist_items";
inline constexpr char ITEMS_TOTAL_KEY[] = "items_total";

inline constexpr char BAD_RATE_TEXT[] = "최대 속도는 0 이상의 정수(초당 바이트)로 적어 주세요. 0은 제한 없음입니다.";
inline constexpr char BAD_COOKIES_FILE_TEXT[] =
    "쿠키 파일을 쓸 수 없습니다. 브라우저에서 내보낸 넷스케이프 형식의 쿠키 파일을 전체 경로로 적어 "
    "주세요.";
// The largest cookies file taken.
inline constexpr std::uintmax_t MAX_COOKIES_FILE_BYTES = 16u * 1024 * 1024;

// A `cookies_file` setting that can be used: "" (none), or the absolute path
// of a regular file (links followed) of at most MAX_COOKIES_FILE_BYTES whose
// lines are those of a Netscape cookies file (comments, blanks, and seven
// fields split by tabs).
bool is_cookies_file(std::string const& path);
// The Korean sentence for the first kept-login member of a settings patch
// (`login_browser`, `cookies_file`) that cannot be used; "" when all can.
std::string login_settings_fault(Json const& patch);

inline constexpr char BAD_MODE_TEXT[] =
    "무엇을 받을지 알 수 없습니다. 영상, 영상 + 자막, 자막만, 댓글만, 소리만 가운데 하나를 골라 주세요.";
inline constexpr char BAD_AUDIO_FORMAT_TEXT[] = "소리 형식을 알 수 없습니다. M4A 나 MP3 를 골라 주세요.";
inline constexpr char BAD_AUDIO_QUALITY_TEXT[] =
    "음질을 알 수 없습니다. 320k, 256k, 192k, 128k 가운데 하나를 골라 주세요.";
inline constexpr char BAD_SUB_LANG_TEXT[] = "자막 언어를 알 수 없습니다. 미리 보기에서 언어를 다시 골라 주세요.";
inline constexpr char BAD_SECTION_TEXT[] =
    "받을 구간을 알 수 없습니다. 0:30 – 2:15 처럼 시작과 끝을 적어 주세요.";

// The request-only members of a download of one address: the subtitle
// language picked in the preview and the part of the video.
inline constexpr char SUB_LANG_KEY[] = "sub_lang";
inline constexpr char SECTION_KEY[] = "section";
// The rates an MP3 may be encoded at, in kbit/s.
inline constexpr int AUDIO_RATES[] = {320, 256, 192, 160, 128, 96};
// M4A converts sound that is no AAC at this rate.
inline constexpr char M4A_FALLBACK_RATE[] = "192K";

// A part of a video, in seconds from its start.
struct Section {
  double start = 0;
  double end = 0;
};
// "0m30s-2m15s": how a part is named after the title.
std::string section_label(Section const& section);

struct DownloadOptions {
  std::string outdir;  // "" for the default download folder
  Mode mode = Mode::video;
  std::string quality = "best";  // a height in digits caps the video; anything else does not
  bool embed_subs = false;       // counts only with video_subs
  bool want_comments = false;
  std::string comment_order = "top";
  int comment_max = 500;
  bool comment_csv = false;   // "{stem} - 댓글.csv" beside the workbook
  bool comment_html = false;  // "{stem} - 댓글.html" beside the workbook
  std::string playlist_items;  // "" for the whole address
  std::optional<long long> items_total;
  long long rate_limit = 0;  // bytes per second of each run; 0: no limit
  std::string audio_format = "m4a";   // "m4a" or "mp3"
  std::string audio_quality = "320k";  // the MP3 rate, one of AUDIO_RATES with "k"
  bool embed_meta = true;  // tags, chapters and the thumbnail as cover in a video
  std::string sub_lang;    // the picked subtitle language; "" for Korean, then English
  std::optional<Section> section;  // only this part of a video or its sound
  // For this run only: never kept in the job list.
  std::string yt_api_key;
  std::string cookies;  // "" or "none": no login; else a browser (see is_cookie_choice)
  // The login the user keeps in the settings, used when the request names
  // none; never kept in the job list either.
  std::string login_browser;  // "" none; else a browser as in `cookies`
  std::string cookies_file;   // "" none; else a Netscape cookies file

  // Where the run's login comes from: the request's own `cookies` ("none"
  // is no login), then `cookies_file`, then `login_browser`.
  struct Login {
    enum class Kind { none, browser, file } kind = Kind::none;
    std::string value;  // the browser, or the file
  };
  Login login() const;

  bool wants_video() const { return jobs::wants_video(mode); }
  bool wants_subs() const { return jobs::wants_subs(mode); }
  // A video and its subtitle are wanted and the subtitle goes into the video.
  bool embed() const { return mode == Mode::video_subs && embed_subs; }
  // Something besides comments is fetched.
  bool wants_media() const { return mode != Mode::none; }
  bool wants_audio() const { return mode == Mode::audio; }
  // The part asked for, when the mode takes one (영상 and 소리만).
  std::optional<Section> section_taken() const {
    return mode == Mode::video || mode == Mode::audio ? section : std::nullopt;
  }
  // The subtitle language picked, when the mode fetches a subtitle.
  std::string picked_lang() const { return wants_subs() ? sub_lang : std::string(); }
};
using OptionsPtr = std::shared_ptr<DownloadOptions const>;

// The record from a request's members or a stored job's "opts". Members
// that are absent, or that cannot be used, keep their defaults. With
// `fault`, the first member that cannot be used sets it to the Korean
// sentence that says so (a request is refused on it); without, they are
// passed over (a list written by another version still loads).
DownloadOptions read_options(Json const& record, std::string* fault = nullptr);
// The record as the job list keeps it: every member but the API key and
// the cookie choice, under the keys read_options reads.
Json stored_options(DownloadOptions const& options);
// A shared record read from `record` (a stored job, a test's options).
OptionsPtr shared_options(Json const& record);

}  // namespace vellomi::jobs
