#pragma once
// The addresses of outside services, in one place. Tests and development
// override them with the environment variable VELLOMI_SERVICES naming a JSON
// file whose members replace the defaults below (same member names;
// "ffmpeg_zips" is a list of {"url", "sha256", "sha256_url", "os"}; unknown members and values of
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
  std::string sha256;  // expected digest, hex; when set, it is the one checked
  // Without a fixed digest: the checksum the publisher puts beside the
  // archive (a ".sha256" file, or a list of "{hex}  {name}" lines holding the
  // archive's name), fetched over HTTPS. Neither: never downloaded.
  std::string sha256_url;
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
  // their digest comes from the checksum each publisher puts beside them.
  // Elsewhere ffmpeg comes from the system's packages.
  std::vector<ArchiveSource> ffmpeg_zips = {
      {"https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip", "",
       "https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip.sha256", "windows"},
      {"https://github.com/yt-dlp/FFmpeg-Builds/releases/download/latest/"
       "ffmpeg-master-latest-win64-gpl.zip",
       "", "https://github.com/yt-dlp/FFmpeg-Builds/releases/download/latest/checksums.sha256", "windows"},
  };
  // The folder of yt-dlp's own release that holds its standalone builds
  // ("yt-dlp.exe", "yt-dlp_linux"…) beside their SHA2-256SUMS; the engine is
  // installed from here when none is found, and only over HTTPS.
  std::string ytdlp_release = "https://github.com/yt-dlp/yt-dlp/releases/latest/download";
  // The folder of Deno's latest release: its archive for each system
  // ("deno-x86_64-unknown-linux-gnu.zip"…) beside a ".sha256sum" of each.
  std::string deno_release = "https://github.com/denoland/deno/releases/latest/download";
  // The publisher a downloaded installer must be signed by.
  std::string expect_publisher;
  // For tests only, never set in a shipped default: a PEM file of further
  // certificate authorities that the update query, the installer download
  // and the engine's installation trust beside the system's own (a test
  // server's own CA).
  std::string update_ca_file;
};

// The port the engine asks for on 127.0.0.1, from the environment variable
// VELLOMI_PORT: "0" lets the system pick a free one (what tests and
// benchmarks use, so two runs on one machine never meet), another number
// starts the search for a free port there. nullopt when unset or not a port:
// the product's own range.
std::optional<int> engine_port();

}  // namespace vellomi::settings
