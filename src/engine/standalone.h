#pragma once
// The project's standalone build of yt-dlp, for machines whose yt-dlp is a
// package manager's script that cannot update itself: taken from the same
// releases the update check reads, checked against the release's published
// SHA2-256SUMS and put in place by one rename. Nothing unchecked is installed.
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "net/http.h"
#include "settings/services.h"

namespace vellomi::engine {

inline constexpr char SUMS_ASSET[] = "SHA2-256SUMS";
inline constexpr std::size_t SUMS_MAX_BYTES = 1 << 20;

// The release asset of the standalone build for this system and processor
// ("yt-dlp.exe" on Windows, "yt-dlp_linux" and its kin elsewhere).
std::string_view standalone_asset();

// The digest listed for `name` in a SHA2-256SUMS text ("{hex}  {name}" per
// line, a "*" before the name allowed), lower-case; "" when it is not listed.
std::string listed_sum(std::string_view sums, std::string_view name);

// The digest a publisher put beside an archive for `name`: its line in a
// list of "{hex}  {name}" lines, or else the one SHA-256 of a file that lists
// no other file (a bare digest, or "Hash : {HEX}"), lower-case; "" when
// neither.
std::string published_sum(std::string_view text, std::string_view name);

// Deno's release archive for this system and processor
// ("deno-x86_64-unknown-linux-gnu.zip"…), "" when Deno builds none.
std::string_view deno_asset();

// A release that cannot be installed safely. The text is the whole error the
// screen shows.
struct EngineRefused : Error {
  EngineRefused(Failure kind, std::string const& text) : Error(kind, text) {}
};

// Progress of the download: bytes so far and the total (0: unknown).
using EngineProgress = std::function<void(std::uint64_t got, std::uint64_t total)>;

// Downloads the standalone build named in `release` (a GitHub release
// object), checks it against the release's sums and renames it over target.
// Throws EngineRefused for a missing asset, missing sums or a wrong digest,
// Error for a failed transfer (net::NetError of fault stopped once `stop` is
// requested); target is untouched then.
void install_standalone(Json const& release, std::filesystem::path const& target, EngineProgress const& progress,
                        std::stop_token stop = {});

// A GET for a program or its checksum: HTTPS only (every redirect too),
// trusting the services' update_ca_file beside the system's authorities.
net::Request secure_download_request(settings::Services const& services, std::string const& url,
                                     std::stop_token stop);

// The published digest of `name` from checksum_url (secure_download_request).
// Throws EngineRefused when the file is missing (404, 410) or does not give
// the digest of `name`, Error for another failure. `what` names the tool in
// the refusal ("엔진", "ffmpeg"…).
std::string fetch_published_sum(settings::Services const& services, std::string const& checksum_url,
                                std::string const& name, std::string const& what, std::stop_token stop);

// The same from the services' release folder (ytdlp_release): its
// SHA2-256SUMS first, then standalone_asset() beside it, both through
// secure_download_request. The download is checked before it is made
// executable and renamed over target; a missing sums file, a list without
// the build's line or a wrong digest throws EngineRefused and leaves target
// as it was.
void install_from_release_folder(settings::Services const& services, std::filesystem::path const& target,
                                 EngineProgress const& progress, std::stop_token stop = {});

}  // namespace vellomi::engine
