/*
 * Prepares videos for the real yt-dlp without a site's extractor, by writing the info document
 * that an extractor would have produced. One path writes the document and a wrapper script that
 * swaps the page address for it, so a caller can run yt-dlp in its usual way. The other makes a
 * clip and a picture, serves them locally, and lets yt-dlp build a tagged MP4 from them. Both take
 * their document from stand_in_info, so the page address there and the one the script compares
 * come from the same webpage_url().
 */
#include "support/stand_in.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/local_server.h"

namespace vellomi::testing {
namespace {

namespace fs = std::filesystem;

Json tracks(std::map<std::string, std::string> const& langs) {
  Json out = Json::object();
  for (auto const& [lang, url] : langs)
    out[lang] = Json::array({{{"ext", "vtt"}, {"url", url}, {"name", lang}}});
  return out;
}

// Within single quotes the shell reads everything literally except the quote itself, so that one
// is closed, escaped and reopened: it's becomes 'it'\''s'.
std::string shell_quote(std::string const& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Returns the exit code, 127 when the program can't be executed and 128 when a signal ended it, so
// these failures are non-zero too. Standard error stays the caller's, which lets the tool's
// messages appear in the test log. argv[0] must be a path, as execv doesn't search PATH.
int run_quiet(std::vector<std::string> const& argv) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> args;
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::freopen("/dev/null", "r", stdin);
    ::freopen("/dev/null", "w", stdout);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

Json stand_in_info(StandInVideo const& v) {
  Json formats = Json::array();
  if (!v.audio_url.empty())
    formats.push_back({{"format_id", "140"}, {"url", v.audio_url}, {"ext", "m4a"}, {"protocol", "http"},
                       {"vcodec", "none"}, {"acodec", "mp4a.40.2"}, {"abr", 128}});
  formats.push_back({{"format_id", "18"}, {"url", v.media_url}, {"ext", "mp4"}, {"protocol", "http"},
                     {"vcodec", "avc1.42001E"}, {"acodec", "mp4a.40.2"}, {"height", 120}, {"width", 160}});
  Json chapters = Json::array();
  for (auto const& c : v.chapters) chapters.push_back({{"start_time", c.start}, {"end_time", c.end}, {"title", c.title}});
  Json doc = {{"id", v.id},
              {"title", v.title},
              {"uploader", v.uploader},
              {"channel", v.uploader},
              {"upload_date", v.upload_date},
              {"description", v.description},
              {"webpage_url", v.webpage_url()},
              {"original_url", v.webpage_url()},
              {"extractor", "youtube"},
              {"extractor_key", "Youtube"},
              {"_type", "video"},
              {"formats", formats},
              {"subtitles", tracks(v.subtitles)},
              {"automatic_captions", tracks(v.automatic_captions)},
              {"live_status", "not_live"},
              {"epoch", 1700000000}};
  // Left out when not known, rather than stated as 0 seconds; empty chapters and thumbnails are
  // left out likewise.
  if (v.duration > 0) doc["duration"] = v.duration;
  if (!chapters.empty()) doc["chapters"] = chapters;
  if (!v.thumbnail_url.empty()) {
    doc["thumbnails"] = Json::array({{{"url", v.thumbnail_url}, {"id", "0"}}});
    doc["thumbnail"] = v.thumbnail_url;
  }
  return doc;
}

// Only dir is created here, so info_file's folder must exist by then. The script reads info_file
// each time it runs, so the file must stay as long as the script is used.
fs::path stand_in_ytdlp(fs::path const& dir, StandInVideo const& v, fs::path const& info_file) {
  fs::create_directories(dir);
  {
    std::ofstream f(info_file, std::ios::binary);
    f << stand_in_info(v).dump();
  }
  fs::path script = dir / "yt-dlp";
  std::ofstream f(script, std::ios::binary);
  // The loop takes each argument off the front and puts it, or its replacement, at the back, so
  // one full pass restores the order: -o x PAGE becomes -o x --load-info-json INFO.
  f << "#!/bin/sh\n"
       "# The stand-in's page address becomes its prepared document; the rest\n"
       "# goes to the real yt-dlp as given.\n"
       "page=" << shell_quote(v.webpage_url()) << "\n"
       "info=" << shell_quote(info_file.string()) << "\n"
       "for a do\n"
       "  shift\n"
       "  if [ \"$a\" = \"$page\" ]; then set -- \"$@\" --load-info-json \"$info\"; else set -- \"$@\" \"$a\"; fi\n"
       "done\n"
       "exec /usr/bin/yt-dlp \"$@\"\n";
  f.close();
  ::chmod(script.c_str(), 0755);
  return script;
}

void make_tagged_mp4(fs::path const& out, StandInVideo v, Mp4Options const& media) {
  fs::path const dir = out.has_parent_path() ? out.parent_path() : fs::path(".");
  // The work folder lies beside the result, so the final rename stays within one folder tree and
  // needs no copy between file systems.
  fs::path const src = dir / (out.filename().string() + ".src");
  fs::create_directories(src);
  make_mp4(src / "clip.mp4", media);
  make_jpeg(src / "thumb.jpg");
  {
    // Must live until yt-dlp has ended, since the clip and the thumbnail are fetched from it
    // during the run.
    LocalServer srv;
    srv.serve_dir(src);
    // v is a by-value copy, so these addresses don't reach the caller's video.
    v.media_url = srv.url("/clip.mp4");
    v.audio_url.clear();
    v.thumbnail_url = srv.url("/thumb.jpg");
    if (v.duration <= 0) v.duration = media.seconds;
    fs::path info = src / "info.json";
    {
      // The inner block closes the stream, so the document is completely written before yt-dlp
      // opens it.
      std::ofstream f(info, std::ios::binary);
      f << stand_in_info(v).dump();
    }
    int code = run_quiet({"/usr/bin/yt-dlp", "--ignore-config", "--no-warnings", "--load-info-json",
                          info.string(), "-o", (src / "made.%(ext)s").string(), "--embed-metadata",
                          "--embed-chapters", "--embed-thumbnail"});
    if (code != 0 || !fs::exists(src / "made.mp4")) throw std::runtime_error("yt-dlp did not make the tagged video");
  }
  fs::rename(src / "made.mp4", out);
  fs::remove_all(src);
}

}  // namespace vellomi::testing
