#include "jobs/command_line.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <re2/re2.h>

#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/job.h"
#include "platform/name_length.h"
#include "settings/folders.h"
#include "subtitles/names.h"
#include "tools/find_tool.h"
#include "tools/status.h"
#include "tools/status.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;

std::string const S(1, SEP);

std::string text_of(Json const& opts, char const* key) {
  if (!opts.is_object()) return "";
  auto it = opts.find(key);
  if (it == opts.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return "";
}

bool all_digits(std::string const& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The characters yt-dlp's file names give other forms: (the character, its
// regular expression, its form) as yt-dlp's file-name rule has them.
struct NameForm {
  char plain;
  char const* pattern;
  char const* form;
};
constexpr NameForm NAME_FORMS[] = {
    {'"', "\"", "\uFF02"},  {'*', "\\*", "\uFF0A"}, {':', ":", "\uFF1A"},
    {'<', "<", "\uFF1C"},    {'>', ">", "\uFF1E"},   {'?', "\\?", "\uFF1F"},
    {'|', "\\|", "\uFF5C"}, {'/', "/", "\u29F8"},   {'\\', "\\\\", "\u29F9"},
};

}  // namespace

// Every field JSON-encoded ("j"): outside text can neither end a field nor
// a line (see jobs/machine_lines.h).
std::string const TMPL_DL =
    "download:@D@[%(progress.status)j,%(progress.downloaded_bytes)j,%(progress.total_bytes)j,"
    "%(progress.total_bytes_estimate)j,%(progress.speed)j,%(progress.eta)j,"
    "%(progress.fragment_index)j,%(progress.fragment_count)j,%(info.playlist_index)j,"
    "%(info.n_entries)j,%(info.title)j]";
std::string const TMPL_PP = "postprocess:@P@[%(progress.status)j,%(progress.postprocessor)j]";
std::string const TMPL_ID = "before_dl:@I@[%(id)j,%(filename)j,%(extractor_key)j,%(webpage_url)j]";

std::size_t stem_budget() {
  return platform::bytes_within(platform::name_limit() - NAME_TAIL_RESERVE);
}

std::string fit_stem(std::string const& stem) {
  return platform::cut_name(stem, platform::name_limit() - NAME_TAIL_RESERVE);
}

std::string output_template() {
  std::size_t title_bytes = stem_budget() - ID_BYTES - 3;
  return "%(" + std::string(NAME_FIELD) + ")." + std::to_string(title_bytes) + "B [%(" +
         std::string(ID_NAME_FIELD) + ")." + std::to_string(ID_BYTES) + "B].%(ext)s";
}

std::string known_template(std::string const& stem) { return replace_all(stem, "%", "%%") + ".%(ext)s"; }

std::vector<std::string> title_name_forms() {
  // Copies for the name only: the title and the id themselves stay as they are.
  std::vector<std::string> args = {
      "--parse-metadata", "title:(?s)(?P<" + std::string(NAME_FIELD) + ">.+)",
      "--parse-metadata", "id:(?s)(?P<" + std::string(ID_NAME_FIELD) + ">.+)",
  };
  std::string const fields = std::string(NAME_FIELD) + "," + ID_NAME_FIELD;
  for (auto const& f : NAME_FORMS) args.insert(args.end(), {"--replace-in-metadata", fields, f.pattern, f.form});
  return args;
}

std::string name_forms(std::string const& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto const* f = std::find_if(std::begin(NAME_FORMS), std::end(NAME_FORMS),
                                 [c](NameForm const& n) { return n.plain == c; });
    if (f == std::end(NAME_FORMS))
      out += c;
    else
      out += f->form;
  }
  return out;
}

bool is_option_like(std::string_view url) { return !url.empty() && url.front() == '-'; }

bool is_cookie_choice(std::string_view value) {
  if (value.empty() || value == "none") return true;
  static RE2 const form(R"((?:brave|chrome|chromium|edge|firefox|opera|safari|vivaldi|whale)(?::[^\x00-\x1f\x7f]+)?)");
  return value.size() <= 1024 && RE2::FullMatch(re2::StringPiece(value.data(), value.size()), form);
}

std::string with_scheme(std::string const& address) {
  static RE2 const bare(R"((?i)[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+(?::[0-9]{1,5})?[/?#]\S*)");
  if (RE2::FullMatch(address, bare)) return "https://" + address;
  return address;
}

std::string build_format(Json const& opts) {
  std::string quality = text_of(opts, "quality");
  if (opts.is_object() && !opts.contains("quality")) quality = "best";
  std::string cap = all_digits(quality) ? "[height<=" + quality + "]" : "";
  std::string v = "bv*" + cap;
  return v + "[vcodec^=avc1]+ba[acodec^=mp4a]/" + v + "[vcodec^=avc1]+ba/" + v +
         "[vcodec^=vp9]+ba/" + v + "+ba/b" + cap + "/b";
}

fs::path download_folder(Json const& opts) {
  std::string outdir = text_of(opts, "outdir");
  fs::path folder = outdir.empty() ? settings::default_outdir() : path_from_utf8(outdir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  // Links, "//", "/./" and "/../" resolved once: every path of the job is
  // then spelled as the system reports it.
  fs::path real;
  if (!ec) real = fs::canonical(folder, ec);
  if (ec) throw OSError("저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.\n\n" + ec.message());
  return real;
}

std::vector<std::string> build_args(std::string const& url, Json const& opts,
                                    std::string const& out_template) {
  // yt-dlp would read such an address as an option (one of them runs
  // commands); it never reaches the tool.
  if (is_option_like(url)) throw ValueError("Unsupported URL: " + url);
  auto ytdlp = tools::ytdlp_path();
  if (!ytdlp) throw RuntimeError("엔진(yt-dlp)을 찾지 못했습니다. 프로그램을 다시 설치해 주세요.");

  std::string mode = "video";
  if (opts.is_object() && opts.contains("mode")) mode = text_of(opts, "mode");
  bool want_video = mode == "video" || mode == "video_subs";
  // embed_subs counts only with "video_subs": "video" fetches no subtitle.
  bool want_subs = mode == "video_subs" || mode == "subs";

  std::vector<std::string> a = {
      path_to_utf8(*ytdlp),
      url,
      "--encoding", "utf-8",
      "--newline",
      "--no-colors",
      "--no-warnings",
      "--ignore-config",
      "--progress",
      "--progress-template", TMPL_DL,
      "--progress-template", TMPL_PP,
      "--no-quiet",
      "--print", TMPL_ID,
      "-o", out_template.empty() ? output_template() : out_template,
      "--windows-filenames",
      "--trim-filenames", "120",
      "--no-overwrites",
      "--continue",
      "--no-playlist",
      "--retries", "10",
      "--fragment-retries", "10",
      "--concurrent-fragments", "4",
      "--match-filters", MATCH_FILTER,
      "--ignore-errors",
  };
  auto forms = title_name_forms();
  a.insert(a.end(), forms.begin(), forms.end());
  if (auto ffmpeg = tools::ffmpeg_path()) {
    a.push_back("--ffmpeg-location");
    a.push_back(path_to_utf8(ffmpeg->parent_path()));
  }
  // YouTube's challenges need a JavaScript runtime: named only to an engine that knows the option.
  auto runtime = tools::js_runtime_option(tools::cached_engine_version(), tools::cached_js_runtime());
  a.insert(a.end(), runtime.begin(), runtime.end());
  if (want_video) {
    a.insert(a.end(), {"-f", build_format(opts), "--merge-output-format", "mp4"});
  } else {
    a.push_back("--skip-download");
  }
  if (want_subs) {
    std::vector<std::string> langs(subtitles::SUB_LANGS.begin(), subtitles::SUB_LANGS.end());
    a.insert(a.end(), {"--write-subs", "--write-auto-subs", "--sub-langs", join(langs, ","),
                       "--sleep-subtitles", "1", "--convert-subs", "srt"});
  }
  std::string picked = text_of(opts, PLAYLIST_ITEMS_KEY);
  if (!picked.empty()) a.insert(a.end(), {"--playlist-items", picked});
  std::string cookies = text_of(opts, "cookies");
  if (!is_cookie_choice(cookies)) throw ValueError(BAD_COOKIES_TEXT);
  if (!cookies.empty() && cookies != "none") {
    a.push_back("--cookies-from-browser");
    a.push_back(cookies);
  }
  return a;
}

}  // namespace vellomi::jobs
