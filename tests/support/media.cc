/*
 * Makes small media files for tests with ffmpeg, writes subtitles and HTML pages directly, and
 * reads facts back with ffprobe. Every tool call goes through run(), which waits for the program
 * to end, so a file is complete when its maker returns. When ffmpeg fails, the makers that use it
 * throw with its own messages. Pictures and tones come from ffmpeg's generated sources, so no
 * sample files are needed.
 */
#include "support/media.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/json.h"

namespace vellomi::testing {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int code;
  std::string output;
};

// Runs a program with both outputs captured (no shell, so any path is safe).
RunResult run(std::vector<std::string> const& argv) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; the copies dup2 makes at 1
  // and 2 don't inherit the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    std::vector<char*> args;
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent's write end had to be closed first, or read would never see the end. Reading comes
  // before waitpid because a program that fills the pipe would otherwise block forever.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Follows the shell's convention: 127 also stands for a program that couldn't be started, and
  // death by signal 9 gives 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"});
  auto r = run(args);
  if (r.code != 0) throw std::runtime_error("ffmpeg failed: " + r.output);
}

// Rounds to whole milliseconds before splitting, so carries come out right: 1.9996 gives 2000 ms
// and "00:00:02.000", and 3661.5 gives "01:01:01.500". t must not be negative.
std::string stamp(double t) {
  int ms = static_cast<int>(t * 1000 + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

std::string escape_attr(std::string const& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

}  // namespace

void make_mp4(fs::path const& out, Mp4Options const& o) {
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  std::string secs = std::to_string(o.seconds);
  std::vector<std::string> a = {
      "-f", "lavfi", "-i",
      "testsrc2=size=" + std::to_string(o.width) + "x" + std::to_string(o.height) + ":rate=15"};
  if (o.audio) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050"});
  fs::path srt;
  if (o.sub_language) {
    // Named after the output, so different outputs in one folder don't share it. The temporary
    // stream closes at the end of its statement, before ffmpeg reads the file.
    srt = out.parent_path() / (out.filename().string() + ".in.srt");
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:00,500\n자막 한 줄\n";
    a.insert(a.end(), {"-i", srt.string()});
  }
  a.insert(a.end(), {"-t", secs, "-map", "0:v"});
  if (o.audio) a.insert(a.end(), {"-map", "1:a"});
  // ffmpeg numbers inputs in the order added: video 0, then audio 1 if present, so the subtitles
  // are 2 with audio and 1 without.
  if (o.sub_language) a.insert(a.end(), {"-map", o.audio ? "2:s" : "1:s"});
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (o.keyframe_every > 0) a.insert(a.end(), {"-g", std::to_string(o.keyframe_every)});
  // The test picture may need far less than the wanted rate; nal-hrd=cbr makes x264 pad up to it.
  // 800 for 10 seconds gives about 1 MB of video.
  if (o.video_kbps > 0) {
    std::string rate = std::to_string(o.video_kbps) + "k";
    a.insert(a.end(), {"-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", rate,
                       "-x264-params", "nal-hrd=cbr"});
  }
  if (o.audio) a.insert(a.end(), {"-c:a", "aac"});
  if (o.sub_language)
    a.insert(a.end(), {"-c:s", "mov_text", "-metadata:s:s:0", "language=" + *o.sub_language});
  a.insert(a.end(), {"-shortest", out.string()});
  ffmpeg(a);
  if (!srt.empty()) fs::remove(srt);
}

fs::path make_dash(fs::path const& dir, std::string const& name, double seconds) {
  fs::create_directories(dir);
  fs::path mpd = dir / (name + ".mpd");
  // Video and audio go to separate adaptation sets. ffmpeg fills in the parts between dollar
  // signs, so the name "clip" gives files such as clip-init-0.m4s and clip-chunk-0-00001.m4s
  // beside the manifest, and sets with different names can share a folder.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=22050", "-t", std::to_string(seconds), "-map", "0:v",
          "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
          "aac", "-shortest", "-f", "dash", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
          "-init_seg_name", name + "-init-$RepresentationID$.m4s", "-media_seg_name",
          name + "-chunk-$RepresentationID$-$Number%05d$.m4s", mpd.string()});
  return mpd;
}

void write_vtt(fs::path const& out, std::vector<Cue> const& cues) {
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  std::ofstream f(out, std::ios::binary);
  f << "WEBVTT\n";
  // The blank line separates each cue from what comes before. c.text must hold no blank line
  // itself, as that would end the cue.
  for (auto const& c : cues) f << "\n" << stamp(c.start) << " --> " << stamp(c.end) << "\n" << c.text << "\n";
}

void write_simple_vtt(fs::path const& out, std::string const& text) {
  write_vtt(out, {{0.0, 0.5, text}, {0.5, 1.0, text + "!"}});
}

// The src addresses are escaped here; title, type and srclang go in as given.
std::string html_page(std::string const& title, std::vector<PageVideo> const& videos) {
  std::ostringstream s;
  s << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" << title
    << "</title></head>\n<body>\n";
  for (auto const& v : videos) {
    s << "<video controls><source src=\"" << escape_attr(v.src) << "\" type=\"" << v.type << "\">";
    for (auto const& t : v.tracks)
      s << "<track kind=\"subtitles\" srclang=\"" << t.srclang << "\" src=\"" << escape_attr(t.src)
        << "\">";
    s << "</video>\n";
  }
  s << "</body></html>\n";
  return s.str();
}

void make_m4a(fs::path const& out, double seconds) {
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", std::to_string(seconds), "-c:a", "aac",
          "-f", "ipod", out.string()});
}

void make_jpeg(fs::path const& out, int width, int height) {
  if (out.has_parent_path()) fs::create_directories(out.parent_path());
  // The colour source never ends, so the limit of one frame is what stops ffmpeg.
  ffmpeg({"-f", "lavfi", "-i",
          "color=c=orange:size=" + std::to_string(width) + "x" + std::to_string(height), "-frames:v",
          "1", "-f", "image2", "-c:v", "mjpeg", out.string()});
}

// Throws when ffprobe fails. Durations, times and bit rates arrive as JSON strings, hence the stod
// and stoll calls.
MediaFacts probe_facts(fs::path const& file) {
  auto r = run({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_chapters", "-of",
                "json", file.string()});
  if (r.code != 0) throw std::runtime_error("ffprobe failed: " + r.output);
  Json doc = Json::parse(r.output);
  MediaFacts facts;
  Json const format = doc.value("format", Json::object());
  if (format.contains("duration")) facts.duration = std::stod(format["duration"].get<std::string>());
  Json const tags = format.value("tags", Json::object());
  for (auto const& [k, v] : tags.items()) {
    std::string key = k;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v.is_string()) facts.tags[key] = v.get<std::string>();
  }
  for (auto const& c : doc.value("chapters", Json::array()))
    facts.chapters.push_back({std::stod(c.value("start_time", "0")), std::stod(c.value("end_time", "0")),
                              c.value("tags", Json::object()).value("title", "")});
  for (auto const& s : doc.value("streams", Json::array())) {
    std::string type = s.value("codec_type", ""), codec = s.value("codec_name", "");
    // Cover art is stored as a video stream; it is kept out of streams so that a song with a cover
    // doesn't look like a video.
    if (s.value("disposition", Json::object()).value("attached_pic", 0) == 1) {
      facts.cover = true;
      continue;
    }
    facts.streams.push_back(type + ":" + codec);
    // The first audio stream supplies the codec and, if ffprobe gives one, the bit rate.
    if (type == "audio" && facts.audio_codec.empty()) {
      facts.audio_codec = codec;
      if (s.contains("bit_rate")) facts.audio_bit_rate = std::stoll(s["bit_rate"].get<std::string>());
    }
  }
  return facts;
}

// Gives the same "video:h264" form as probe_facts, but cover art is listed too, and a failed probe
// returns an empty list instead of throwing.
std::vector<std::string> probe_streams(fs::path const& file) {
  auto r = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                "csv=p=0:nk=1", file.string()});
  std::vector<std::string> out;
  if (r.code != 0) return out;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    // csv prints codec_name first, then codec_type.
    out.push_back(line.substr(comma + 1) + ":" + line.substr(0, comma));
  }
  return out;
}

}  // namespace vellomi::testing
