#pragma once
// The installer's download with its checks: a valid hash first, https on the
// update host only (every redirect too), a deadline, the executable mark and
// size, the hash, the vanish check and the signature.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "settings/services.h"

namespace vellomi::update {

// The user's temporary folder.
std::filesystem::path tmpdir();
// "vellomi_update_{T}_{pid}" and the platform's installer ending, in tmpdir();
// T is the target with "." turned into "_", "x" when empty.
std::filesystem::path setup_dest(std::string const& target);

// Bytes received, bytes announced (0 when not announced). It throws to stop
// the download.
using DownloadProgress = std::function<void(std::uint64_t got, std::uint64_t total)>;

// Throws UpdateError (what() is the Korean text) on every failure, the HTTP
// client's own description for network and HTTP errors, or the progress
// callback's failure. No ".part" file is left behind in any case. A stop
// request ends the transfer at once, even while it waits for data.
// `services` names the update server and the certificates trusted beside the
// system's.
void download(settings::Services const& services, std::string const& url, std::filesystem::path const& dest,
              DownloadProgress const& progress, std::string const& sha256,
              std::optional<std::chrono::system_clock::time_point> deadline, std::stop_token stop = {});

struct SignatureVerdict {
  bool accepted = false;
  std::string reason;
};
// Accepted without any process when the services expect no publisher;
// refused where this system cannot check a signature.
SignatureVerdict verify_signature(settings::Services const& services, std::filesystem::path const& file);

}  // namespace vellomi::update
