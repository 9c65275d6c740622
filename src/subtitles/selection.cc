/*
 * Cuts a job's subtitle files down to one per video and lists the subtitle streams a video already
 * holds. For the cut, files are grouped by base stem and sorted by the rank of their tag, and
 * those after the first are deleted. The stream listing asks ffprobe first and then ffmpeg, each
 * with its own parser. The functions share no changing state: they work from the lists passed in
 * and from the disk.
 */
#include "subtitles/selection.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>

#include "core/text.h"
#include "core/utf8_path.h"
#include "subtitles/names.h"
#include "tools/child.h"
#include "settings/folders.h"
#include "tools/find_tool.h"

namespace vellomi::subtitles {
namespace {

namespace fs = std::filesystem;

// Applies to each tool run on its own, so ffprobe followed by ffmpeg can take up to twice this.
constexpr double PROBE_TIMEOUT = 60.0;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool exists_file(fs::path const& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Modification time on the wall clock, in seconds since the epoch.
std::optional<double> mtime_seconds(fs::path const& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  // The file clock may count from another epoch, so the time is converted before it can be
  // compared with a job's start.
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

bool contains_path(std::vector<std::string> const& list, std::string const& p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

}  // namespace

std::string path_arg(fs::path const& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return path_to_utf8(ec ? p : abs.lexically_normal());
}

std::vector<std::string> parse_probe_streams(std::string_view output) {
  std::vector<std::string> langs;
  for (auto const& raw : split(output, "\n")) {
    std::string line = trim(raw);
    auto fields = split(line, ",");
    // Lines that do not begin with a stream index are skipped. "2,KOR" gives "kor" and a bare "3"
    // gives "", so the result keeps one entry per stream.
    if (!all_digits(trim(fields[0]))) continue;
    langs.push_back(fields.size() > 1 ? lower_ascii(trim(fields[1])) : std::string());
  }
  return langs;
}

std::optional<std::vector<std::string>> parse_ffmpeg_streams(std::string_view output) {
  // Absent means nothing could be read; an empty list means streams were found but no subtitles
  // among them.
  if (output.find("Stream #") == std::string_view::npos) return std::nullopt;
  // The bracketed id and the language are both optional: "Stream #0:2[0x3](kor): Subtitle:"
  // captures "kor", and without the parentheses the capture is empty.
  static RE2 const re(R"(Stream #\d+:\d+(?:\[[^\]]*\])?(?:\((\w+)\))?: Subtitle:)");
  std::vector<std::string> langs;
  re2::StringPiece rest(output.data(), output.size());
  re2::StringPiece lang;
  while (RE2::FindAndConsume(&rest, re, &lang))
    langs.push_back(lower_ascii(std::string_view(lang.data(), lang.size())));
  return langs;
}

std::optional<std::vector<std::string>> sub_streams(settings::Folders const& folders, fs::path const& video) {
  if (auto ffprobe = tools::ffprobe_path(folders)) {
    auto r =
        tools::run_quiet({path_to_utf8(*ffprobe), "-v", "error", "-select_streams", "s", "-show_entries",
                          "stream=index:stream_tags=language", "-of", "csv=p=0", path_arg(video)},
                         folders.user_bin, PROBE_TIMEOUT);
    // Success with no lines is a final answer, an empty list; only a failed run goes on to ffmpeg.
    if (r.code == 0) return parse_probe_streams(r.output);
  }
  if (auto ffmpeg = tools::ffmpeg_path(folders)) {
    // Without an output file ffmpeg always ends with an error; the listing
    // is what counts.
    auto r = tools::run_quiet({path_to_utf8(*ffmpeg), "-hide_banner", "-nostdin", "-i", path_arg(video)},
                              folders.user_bin, PROBE_TIMEOUT);
    return parse_ffmpeg_streams(r.output);
  }
  return std::nullopt;
}

int sub_rank(fs::path const& path, std::string_view picked) {
  std::string stem = path_to_utf8(path.stem());
  std::size_t dot = stem.rfind('.');
  std::string_view tag =
      dot == std::string::npos ? std::string_view(stem) : std::string_view(stem).substr(dot + 1);
  // A stem without a dot is looked up whole in SUB_LANGS below, but never counts as the picked
  // language.
  if (!picked.empty() && dot != std::string::npos && lower_ascii(tag) == lower_ascii(picked))
    return PICKED_RANK;
  int rank = 0;
  for (auto const& lang : SUB_LANGS) {
    if (lang == tag) return rank;
    ++rank;
  }
  return UNLISTED_RANK;
}

std::string sub_langs_arg(std::string_view picked) {
  if (!picked.empty()) {
    if (!is_picked_lang(picked)) throw std::invalid_argument("not a language tag");
    return std::string(picked);
  }
  std::vector<std::string> langs(SUB_LANGS.begin(), SUB_LANGS.end());
  return join(langs, ",");
}

KeptSubs keep_one_sub(std::vector<std::string> const& files,
                      std::set<std::string> const& adopted, std::string_view picked) {
  std::map<std::string, std::vector<std::string>> groups;
  for (auto const& f : files)
    if (fs::path const p = path_from_utf8(f); has_sub_ext(p)) groups[base_stem(p, picked)].push_back(f);

  KeptSubs result;
  for (auto& [stem, group] : groups) {
    // A lone subtitle stays, whatever its rank.
    if (group.size() < 2) continue;
    // Stable, so files of equal rank keep their list order and the earlier one survives.
    std::stable_sort(group.begin(), group.end(), [picked](std::string const& a, std::string const& b) {
      return sub_rank(path_from_utf8(a), picked) < sub_rank(path_from_utf8(b), picked);
    });
    for (std::size_t i = 1; i < group.size(); ++i) {
      std::error_code ec;
      fs::remove(path_from_utf8(group[i]), ec);  // gone already is fine; a failure is let be
      // Removing a file that is already gone sets no error, so it still counts here.
      if (!ec && adopted.count(group[i])) ++result.legacy;
      result.dropped.push_back(group[i]);
    }
  }
  for (auto const& f : files)
    if (!contains_path(result.dropped, f)) result.files.push_back(f);
  return result;
}

std::vector<std::string> tidy_subs(std::vector<std::string> const& files, double created) {
  std::vector<std::string> fresh_list;
  for (auto const& f : files) {
    if (lower_ext(path_from_utf8(f)) == ".vtt") {
      fs::path srt = path_from_utf8(f).replace_extension(".srt");
      // With a job start of 1000, an SRT written at 998 passes and one at 997 does not.
      auto mtime = mtime_seconds(srt);
      // yt-dlp converts after reporting the WebVTT and never names the SRT;
      // an older SRT of the same title is a leftover, not this job's result.
      if (exists_file(srt) && mtime && *mtime >= created - FRESH_SLACK) {
        // The list may name the SRT as well, hence the check for duplicates.
        if (!contains_path(fresh_list, path_to_utf8(srt))) fresh_list.push_back(path_to_utf8(srt));
        std::error_code ec;
        fs::remove(path_from_utf8(f), ec);
        continue;
      }
      if (!exists_file(path_from_utf8(f))) continue;
    }
    // Reached by a WebVTT without a fresh SRT and by every other file; an SRT listed under its own
    // name is kept whatever its age.
    if (exists_file(path_from_utf8(f)) && !contains_path(fresh_list, f)) fresh_list.push_back(f);
  }
  return fresh_list;
}

}  // namespace vellomi::subtitles
