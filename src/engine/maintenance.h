#pragma once
// Maintenance tasks that write into USER_BIN: the engine update (user-started
// and automatic) and the ffmpeg/ffprobe installation from a ZIP or tar
// archive with a known digest. An engine that is a standalone build updates
// itself with "-U"; a package's script is replaced there by the standalone
// build (engine/standalone.h). A failed update leaves USER_BIN as it was.
// Progress goes to MAINT (tools/records.h).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vellomi::engine {

// Seconds a remembered automatic update result stays valid.
inline constexpr double ENGINE_TRIED_WINDOW = 600;
inline constexpr double ENGINE_TRIED_FAILED_WINDOW = 60;
inline constexpr double ENGINE_UPDATE_TIMEOUT = 300;
inline constexpr double ENGINE_VERSION_TIMEOUT = 30;
inline constexpr double DOWNLOAD_TIMEOUT = 60;
inline constexpr std::size_t DOWNLOAD_CHUNK = 262144;
inline constexpr char DOWNLOAD_FILE_NAME[] = "_ffmpeg_dl.zip";

// The error of an ffmpeg installation with no archive source for this system.
inline constexpr char NO_SOURCE_HERE[] =
    "이 컴퓨터에 맞는 ffmpeg 내려받기 주소가 설정돼 있지 않습니다. 시스템 패키지로 설치해 주세요. "
    "터미널에서: sudo apt install ffmpeg";

// MAINT to busy with this progress; error emptied.
void maint_progress(std::string const& what, int percent, std::string const& message);
// GET url into dest in chunks with MAINT progress. Throws Error of kind
// "HTTPError", "URLError", "TimeoutError" or "OSError".
void download_zip(std::string const& url, std::filesystem::path const& dest);

// GET url (redirects followed, DOWNLOAD_TIMEOUT on connecting and on each
// wait for data) handing the body to sink chunk by chunk with the total size
// (0: unknown); a sink answering false ends the transfer with OSError. Throws
// Error of kind "HTTPError", "URLError", "TimeoutError" or "OSError".
void fetch_streamed(std::string const& url,
                    std::function<bool(std::string_view chunk, std::uint64_t total)> const& sink);
// Lower-case hex SHA-256 of a file. Throws OSError.
std::string sha256_file(std::filesystem::path const& path);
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

// The remembered automatic update: t (wall-clock seconds) and r ("" at start).
struct EngineTried {
  double t = 0;
  std::string r;
};

}  // namespace vellomi::engine
