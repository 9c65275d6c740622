#pragma once
// Maintenance tasks that write into USER_BIN: the engine update (user-started
// and automatic), the engine's installation and the ffmpeg/ffprobe
// installation from a ZIP or tar archive with a known digest. An engine that
// is a standalone build updates itself with "-U"; a package's script is
// replaced there by the standalone build (engine/standalone.h), and with no
// engine at all (or a package's one too old for the command line) the build
// comes from the release folder. A failed update leaves USER_BIN as it was.
// Progress goes to MAINT (tools/records.h), which the upkeep owns.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/engine_update.h"
#include "net/http.h"
#include "settings/services.h"

namespace vellomi::engine {

// Seconds a remembered automatic update result stays valid.
inline constexpr double ENGINE_TRIED_WINDOW = 600;
inline constexpr double ENGINE_TRIED_FAILED_WINDOW = 60;
inline constexpr double ENGINE_UPDATE_TIMEOUT = 300;
inline constexpr double ENGINE_VERSION_TIMEOUT = 30;
// Connecting and each wait for data of a download; the whole download.
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{60};
inline constexpr std::chrono::minutes DOWNLOAD_DEADLINE{30};
inline constexpr std::size_t DOWNLOAD_CHUNK = 262144;
inline constexpr char DOWNLOAD_FILE_NAME[] = "_ffmpeg_dl.zip";
inline constexpr char RUNTIME_DOWNLOAD_FILE_NAME[] = "_deno_dl.zip";

// The error of an ffmpeg installation with no archive source for this system.
inline constexpr char NO_SOURCE_HERE[] =
    "이 컴퓨터에 맞는 ffmpeg 내려받기 주소가 설정돼 있지 않습니다. 시스템 패키지로 설치해 주세요. "
    "터미널에서: sudo apt install ffmpeg";

// A GET for a download: redirects followed, DOWNLOAD_TIMEOUT on connecting
// and on each wait for data, DOWNLOAD_DEADLINE for the whole, ended by `stop`.
net::Request download_request(std::string const& url, std::stop_token stop);
// The request's body into dest (net::get_to_file); a status other than 2xx
// is Error of kind "HTTPError" ("HTTP Error {status}"). Throws what
// get_to_file throws.
void download_file(net::Request const& request, std::filesystem::path const& dest,
                   net::ChunkFn const& on_chunk = {});
struct DownloadProgress;
// GET url into dest, telling progress after each chunk; the services'
// update_ca_file is trusted beside the system's authorities.
void download_zip(settings::Services const& services, std::string const& url, std::filesystem::path const& dest,
                  std::function<void(DownloadProgress const&)> const& progress, std::stop_token stop = {});
// Whether an archive source is meant for this system: its "os" is empty or
// names this one.
bool source_fits_here(std::string const& os);

// The progress of a download after `got` bytes of `total` (0: unknown).
struct DownloadProgress {
  int percent = 0;
  std::string message;
  bool operator==(DownloadProgress const&) const = default;
};
DownloadProgress download_progress(std::uint64_t got, std::uint64_t total);

// The remembered automatic update: t (wall-clock seconds) and r (none at start).
struct EngineTried {
  double t = 0;
  EngineUpdate r = EngineUpdate::none;
};

}  // namespace vellomi::engine
