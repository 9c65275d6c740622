#pragma once
// The addresses of outside services, in one place. Tests and development
// override them with the environment variable VELLOMI_SERVICES naming a JSON
// file whose members replace the defaults below (same member names;
// "ffmpeg_zips" is a list of {"url", "sha256", "os"}; unknown members and values of
// the wrong type are ignored, an unreadable file leaves the defaults). A
// ProgramSettings reads the file once, when it is built: a change shows in
// the next program (or the next ProgramSettings a test builds).
#include <optional>
#include <string>
#include <vector>

namespace vellomi::settings {

// An ffmpeg archive: a ZIP or a tar archive (.tar.xz and the like) holding
// programs named ffmpeg and ffprobe for the system it names.
struct ArchiveSource {
  std::string url;
  std::string sha256;  // expected digest, hex; empty: not known, so never downloaded
  std::string os;      // "windows", "linux"…; empty: any system
};

struct Services {
  std::string data_api_base = "https://www.googleapis.com/youtube/v3";
  std::string youtube_short_host = "youtu.be";
  std::string youtube_watch_host = "www.youtube.com";
  std::string github_api_base = "https://api.github.com";
  // The maker's update server ("https://{host}"); empty: none configured.
  std::string update_base;
  // ffmpeg archives, tried in this order; those of another system are
  // skipped. The builds behind these addresses change with every release, so
  // no digest can be fixed here: a machine that wants them sets one.
  // Elsewhere ffmpeg comes from the system's packages.
  std::vector<ArchiveSource> ffmpeg_zips = {
      {"https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip", "", "windows"},
      {"https://github.com/yt-dlp/FFmpeg-Builds/releases/download/latest/"
       "ffmpeg-master-latest-win64-gpl.zip",
       "", "windows"},
  };
  // The folder of yt-dlp's own release that holds its standalone builds
  // ("yt-dlp.exe", "yt-dlp_linux"…) beside their SHA2-256SUMS; the engine is
  // installed from here when none is found, and only over HTTPS.
  std::string ytdlp_release = "https://github.com/yt-dlp/yt-dlp/releases/latest/download";
  // The publisher a downloaded installer must be signed by.
  std::string expect_publisher;
  // For tests only, never set in a shipped default: a PEM file of further
  // certificate authorities that the update query, the installer download
  // and the engine's installation trust beside the system's own (a test
  // server's own CA).
  std::string update_ca_file;
};

// The settings of the ProgramSettings alive (the file read on the spot when
// none lives).
Services services();

// The port the engine asks for on 127.0.0.1, from the environment variable
// VELLOMI_PORT: "0" lets the system pick a free one (what tests and
// benchmarks use, so two runs on one machine never meet), another number
// starts the search for a free port there. nullopt when unset or not a port:
// the product's own range.
std::optional<int> engine_port();

}  // namespace vellomi::settings
