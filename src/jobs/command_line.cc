#include "jobs/command_line.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>

#include <re2/re2.h>

#include "core/errors.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/name_length.h"
#include "settings/folders.h"
#include "subtitles/names.h"
#include "subtitles/selection.h"
#include "tools/find_tool.h"
#include "tools/js_runtime.h"
#include "tools/status.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;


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

// Seconds as yt-dlp's section reads them: whole ones without a fraction.
std::string seconds_arg(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// Every field JSON-encoded ("j"): outside text can neither end a field nor
// a line (see jobs/machine_lines.h).
std::string const TMPL_DL =
    "download:@D@[%(progress.status)j,%(progress.downloaded_bytes)j,%(progress.total_bytes)j,"
    "%(progress.total_bytes_estimate)j,%(progress.speed)j,%(progress.eta)j,"
    "%(progress.fragment_index)j,%(progress.fragment_count)j,%(info.playlist_index)j,"
    "%(info.n_entries)j,%(info.title)j,%(info.playlist_title)j]";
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

std::string build_format(std::string const& quality) {
  std::string cap = all_digits(quality) ? "[height<=" + quality + "]" : "";
  std::string v = "bv*" + cap;
  return v + "[vcodec^=avc1]+ba[acodec^=mp4a]/" + v + "[vcodec^=avc1]+ba/" + v +
         "[vcodec^=vp9]+ba/" + v + "+ba/b" + cap + "/b";
}

fs::path download_folder(std::string const& outdir) {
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

RunTools find_run_tools(tools::ToolCache& cache) {
  auto ytdlp = tools::ytdlp_path(cache.folders());
  if (!ytdlp) throw RuntimeError(NO_YTDLP_TEXT);
  return {*ytdlp, tools::ffmpeg_path(cache.folders()),
          tools::js_runtime_option(cache.engine_version(), cache.js_runtime()), cache.engine_version()};
}

std::vector<std::string> audio_args(DownloadOptions const& opts) {
  std::vector<std::string> a;
  if (opts.audio_format == "mp3") {
    std::string rate = opts.audio_quality;
    if (!rate.empty() && rate.back() == 'k') rate.back() = 'K';
    a = {"-f", "ba/b", "-x", "--audio-format", "mp3", "--audio-quality", rate};
  } else {
    // The best AAC is kept as it is; other sound is converted at 192 kbit/s.
    a = {"-f", "ba[acodec^=mp4a]/ba/b", "-x", "--audio-format", "m4a", "--audio-quality", M4A_FALLBACK_RATE};
  }
  // Title, channel and date as tags, the thumbnail as the cover.
  a.insert(a.end(), {"--embed-metadata", "--embed-thumbnail"});
  return a;
}

std::vector<std::string> build_args(std::string const& url, DownloadOptions const& opts, RunTools const& run_tools,
                                    std::string const& out_template) {
  // yt-dlp would read such an address as an option (one of them runs
  // commands); it never reaches the tool.
  if (is_option_like(url)) throw ValueError("Unsupported URL: " + url);
  if (!is_cookie_choice(opts.cookies)) throw ValueError(BAD_COOKIES_TEXT);

  std::vector<std::string> a = {
      path_to_utf8(run_tools.ytdlp),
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
  if (run_tools.ffmpeg) {
    a.push_back("--ffmpeg-location");
    a.push_back(path_to_utf8(run_tools.ffmpeg->parent_path()));
  }
  // YouTube's challenges need a JavaScript runtime: named only to an engine that knows the option.
  a.insert(a.end(), run_tools.js_runtime.begin(), run_tools.js_runtime.end());
  if (opts.wants_video()) {
    a.insert(a.end(), {"-f", build_format(opts.quality), "--merge-output-format", "mp4"});
    if (opts.embed_meta) a.insert(a.end(), {"--embed-metadata", "--embed-chapters", "--embed-thumbnail"});
  } else if (opts.wants_audio()) {
    auto audio = audio_args(opts);
    a.insert(a.end(), audio.begin(), audio.end());
  } else {
    a.push_back("--skip-download");
  }
  if (auto section = opts.section_taken()) {
    // yt-dlp cuts at the keyframes nearest the range, without encoding again.
    a.insert(a.end(), {"--download-sections", "*" + seconds_arg(section->start) + "-" + seconds_arg(section->end),
                       "--replace-in-metadata", NAME_FIELD, "\\Z", " (" + section_label(*section) + ")"});
  }
  // embed_subs counts only with "video_subs": "video" fetches no subtitle.
  if (opts.wants_subs()) {
    a.insert(a.end(), {"--write-subs", "--write-auto-subs", "--sub-langs", subtitles::sub_langs_arg(opts.picked_lang()),
                       "--sleep-subtitles", "1", "--convert-subs", "srt"});
  }
  if (!opts.playlist_items.empty()) a.insert(a.end(), {"--playlist-items", opts.playlist_items});
  if (opts.rate_limit > 0) a.insert(a.end(), {"--limit-rate", std::to_string(opts.rate_limit)});
  auto const login = opts.login();
  if (login.kind == DownloadOptions::Login::Kind::browser) {
    a.push_back("--cookies-from-browser");
    a.push_back(login.value);
  } else if (login.kind == DownloadOptions::Login::Kind::file) {
    // The job's own copy in its work folder: yt-dlp writes the jar back.
    a.push_back("--cookies");
    a.push_back(COOKIES_COPY);
  }
  return a;
}

}  // namespace vellomi::jobs
