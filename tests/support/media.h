#pragma once
// Small media made with the real ffmpeg for tests (a second or two of tiny
// picture, quick to make), and the pages and subtitle files around them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellomi::testing {

struct Mp4Options {
  double seconds = 1.0;
  int width = 160;
  int height = 120;
  bool audio = true;  // AAC track
  // A mov_text subtitle track in this ISO 639-2 language ("kor", "eng").
  std::optional<std::string> sub_language;
  // Video bit rate in kbit/s; raise it for a file that takes a while to send.
  int video_kbps = 0;  // 0: encoder's choice
  int keyframe_every = 0;  // frames between keyframes (15 a second); 0: encoder's choice
};

// H.264 video (+ AAC audio, + optional mov_text subtitle) in an MP4. Throws
// std::runtime_error with ffmpeg's output when ffmpeg fails.
void make_mp4(std::filesystem::path const& out, Mp4Options const& options = {});

// A DASH presentation with separate H.264 video and AAC audio in dir:
// "{name}.mpd" plus its segment files. Returns the manifest's path.
std::filesystem::path make_dash(std::filesystem::path const& dir, std::string const& name,
                                double seconds = 1.0);

struct Cue {
  double start;
  double end;
  std::string text;
};
// A WebVTT file with these cues.
void write_vtt(std::filesystem::path const& out, std::vector<Cue> const& cues);
// A WebVTT file with two short cues saying text.
void write_simple_vtt(std::filesystem::path const& out, std::string const& text);

struct PageTrack {
  std::string srclang;  // "ko", "en"
  std::string src;      // address of the .vtt
};
struct PageVideo {
  std::string src;  // address of the media
  std::string type = "video/mp4";
  std::vector<PageTrack> tracks;
};
// An HTML page with <title> and one <video> (with <source> and
// <track kind="subtitles">) per entry.
std::string html_page(std::string const& title, std::vector<PageVideo> const& videos);

struct Chapter {
  double start;
  double end;
  std::string title;
};
// AAC sound alone in an M4A, as a site offers it beside its video.
void make_m4a(std::filesystem::path const& out, double seconds = 1.0);
// A small JPEG picture, as a thumbnail stands in.
void make_jpeg(std::filesystem::path const& out, int width = 64, int height = 36);

// What the real ffprobe reads of a media file.
struct MediaFacts {
  std::map<std::string, std::string> tags;  // the file's tags, keys in lower case
  std::vector<Chapter> chapters;
  std::vector<std::string> streams;  // "codec_type:codec_name", the cover excluded
  bool cover = false;                // a stream marked as the attached picture
  std::string audio_codec;           // of the first audio stream
  long long audio_bit_rate = 0;      // bits per second, 0 when not told
  double duration = 0;               // of the container, seconds
};
MediaFacts probe_facts(std::filesystem::path const& file);

// Streams in a media file as "codec_type:codec_name" lines ("video:h264"),
// read with the real ffprobe.
std::vector<std::string> probe_streams(std::filesystem::path const& file);

}  // namespace vellomi::testing
