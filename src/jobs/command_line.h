#pragma once
// The argument list of one yt-dlp download run and the output templates whose
// lines Job::feed reads.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/options.h"
#include "tools/status.h"

namespace vellomi::jobs {

extern std::string const TMPL_DL;
extern std::string const TMPL_PP;
// The id of a video and the name it is written under, before its download
// ("@I@" lines; printed also when only subtitles are fetched).
extern std::string const TMPL_ID;
// The most bytes of a video's id in a name ("{title} [{id}]").
inline constexpr std::size_t ID_BYTES = 40;
// yt-dlp's match filter: a live broadcast is skipped; "!=?" lets a video whose
// extractor sets no live_status through.
inline constexpr char MATCH_FILTER[] = "!is_live & live_status!=?is_upcoming";

// The longest ending a file of one video gets after its stem (a stream's
// fragment ".f399.mp4.part-Frag1234", ".ko-orig.vtt.part", a remux's
// ".mp4.{tag}.vellomi-tmp", " - 댓글.xlsx" and its temporary name…).
inline constexpr std::size_t NAME_TAIL_RESERVE = 64;
// The most bytes of a stem, so that every name of its video fits the file
// system's limit.
std::size_t stem_budget();
// A stem cut (between characters) to the budget.
std::string fit_stem(std::string const& stem);
// yt-dlp's output template: "{title} [{id}]" of the copies, cut in bytes so it fits the
// budget. The id keeps two videos of one title apart while they are written;
// the first of a title takes the plain name afterwards (jobs/names.h).
std::string output_template();
// The template for a video whose file is known already: that name, so
// yt-dlp finds it.
std::string known_template(std::string const& stem);
// The copies of the title and of the id that name the files.
inline constexpr char NAME_FIELD[] = "file_title";
inline constexpr char ID_NAME_FIELD[] = "file_id";
// Arguments that copy the title into NAME_FIELD and the id into
// ID_NAME_FIELD and give the copies the full-width forms yt-dlp's file names
// would give the characters "*:<>?|/ and the backslash: done before the cut,
// so the name never grows after it. The title and the id stay as they are.
std::vector<std::string> title_name_forms();
// The text with those forms, as its copy has it before the cut.
std::string name_forms(std::string const& text);

// The "-f" selector: H.264+AAC preferred, up to the chosen height.
std::string build_format(std::string const& quality);
// The download folder (`outdir`, or the default when ""), created with its
// parents. yt-dlp runs inside it: given as an argument, its name would be
// read as a template ("%", "$HOME", a leading "~").
// Throws OSError with the user-facing text when it cannot be made. Made when
// missing; returned resolved (links followed, no "." or "..").
std::filesystem::path download_folder(std::string const& outdir);

// The tools one run uses, found before its command line is made.
struct RunTools {
  std::filesystem::path ytdlp;
  std::optional<std::filesystem::path> ffmpeg;  // none: yt-dlp looks for its own
  std::vector<std::string> js_runtime;           // `--js-runtimes` and its value, or none
  std::string engine_version;                    // of the cached tool status; "" unknown
};
// The tools in the cache's folders, the JavaScript runtime of its record.
// Throws RuntimeError with the user-facing text when yt-dlp is missing.
RunTools find_run_tools(tools::ToolCache& cache);
inline constexpr char NO_YTDLP_TEXT[] = "엔진(yt-dlp)을 찾지 못했습니다. 프로그램을 다시 설치해 주세요.";

// The format, extraction and tag arguments of a sound-only download.
std::vector<std::string> audio_args(DownloadOptions const& opts);
// Where a run finds its copy of the cookies file, relative to the job's
// work folder (a folder of its own, so the copy is never taken for a result).
inline constexpr char COOKIES_COPY_FOLDER[] = "login";
inline constexpr char COOKIES_COPY[] = "login/cookies.txt";

// The whole command line, executable first: a function of its inputs alone.
// Names stay relative to the working folder of the run, the job's work
// folder. An address that reads as an option, or a cookie choice yt-dlp
// cannot take, throws ValueError.
// out_template: output_template() when empty.
std::vector<std::string> build_args(std::string const& url, DownloadOptions const& opts, RunTools const& tools,
                                    std::string const& out_template = {});

// An address that yt-dlp would read as an option never reaches it.
bool is_option_like(std::string_view url);
// An address typed without its scheme ("www.youtube.com/watch?v=…",
// "youtu.be/…"): a host name with a dot, then a path, query or fragment,
// and no blank. Taken as https; anything else comes back as it was.
std::string with_scheme(std::string const& address);

// A `cookies` value yt-dlp can take: "" or "none" (no login), or a browser
// it knows (brave, chrome, chromium, edge, firefox, opera, safari, vivaldi,
// whale) with an optional profile after ":". Anything else never reaches it.
bool is_cookie_choice(std::string_view value);
inline constexpr char BAD_COOKIES_TEXT[] =
    "로그인 정보를 읽을 브라우저를 알 수 없습니다. 크롬·엣지·웨일·파이어폭스처럼 이 PC에 있는 "
    "브라우저를 다시 골라 주세요.";

}  // namespace vellomi::jobs
