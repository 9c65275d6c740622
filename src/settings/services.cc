/*
 * Lays the members of an optional JSON file over the built-in service addresses, and reads the
 * engine's port from the environment. Bad input is never reported: the defaults stand, or the port
 * is nullopt.
 */
#include "settings/services.h"

#include <optional>

#include "core/json.h"
#include "core/utf8_path.h"
#include "platform/environment.h"
#include "settings/files.h"
#include "settings/records_internal.h"

namespace vellomi::settings {
namespace {

// Leaves `into` alone unless the member is a string, which is how defaults survive; an empty
// string does replace one.
void take(Json const& file, char const* name, std::string& into) {
  auto it = file.find(name);
  if (it != file.end() && it->is_string()) into = it->get<std::string>();
}

}  // namespace

Services read_services() {
  Services out;
  auto source = platform::environment_value("VELLOMI_SERVICES");
  if (!source || source->empty()) return out;
  auto bytes = read_file_bytes(path_from_utf8(*source));
  if (!bytes) return out;
  // The false makes bad JSON come back as a discarded value instead of an exception.
  Json file = Json::parse(*bytes, nullptr, false);
  if (file.is_discarded() || !file.is_object()) return out;
  take(file, "data_api_base", out.data_api_base);
  take(file, "youtube_short_host", out.youtube_short_host);
  take(file, "youtube_watch_host", out.youtube_watch_host);
  take(file, "github_api_base", out.github_api_base);
  take(file, "update_base", out.update_base);
  take(file, "ytdlp_release", out.ytdlp_release);
  take(file, "deno_release", out.deno_release);
  take(file, "expect_publisher", out.expect_publisher);
  take(file, "update_ca_file", out.update_ca_file);
  if (auto it = file.find("ffmpeg_zips"); it != file.end() && it->is_array()) {
    // A list replaces the defaults whole, so [] leaves no archive at all.
    out.ffmpeg_zips.clear();
    for (auto const& item : *it) {
      if (!item.is_object()) continue;
      ArchiveSource src;
      take(item, "url", src.url);
      take(item, "sha256", src.sha256);
      take(item, "sha256_url", src.sha256_url);
      take(item, "os", src.os);
      if (!src.url.empty()) out.ffmpeg_zips.push_back(src);
    }
  }
  return out;
}

std::optional<int> engine_port() {
  auto v = platform::environment_value("VELLOMI_PORT");
  // Five digits at most keep stoi from throwing; "-1" and "+80" are refused.
  if (!v || v->empty() || v->size() > 5 || v->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  int port = std::stoi(*v);
  // 70000 passes the length test and is stopped here.
  if (port > 65535) return std::nullopt;
  return port;
}

}  // namespace vellomi::settings
