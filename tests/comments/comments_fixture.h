#pragma once
// Shared pieces of the comment tests: a sandbox whose service settings point
// at local fakes, the local-time zone fixed, and a folder where the fake
// collector stands in for yt-dlp.
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "support/sandbox.h"

namespace vellomi::testing {

// Korea's zone without daylight saving: dates in tests do not depend on the
// machine's own zone.
inline void use_korean_time() {
  ::setenv("TZ", "KST-9", 1);
  ::tzset();
}

class CommentSandbox : public Sandbox {
 public:
  CommentSandbox() {
    use_korean_time();
    set_services(Json::object());
  }

  // Writes the service settings file and points VELLOMI_SERVICES at it.
  void set_services(Json const& members) {
    static int serial = 0;
    fs::path file = root() / ("services-" + std::to_string(++serial) + ".json");
    write_file(file, members.dump());
    set_env("VELLOMI_SERVICES", file.string());
  }

  // The host the comment files name a video's watch page on, as read.
  std::string const& watch_host() { return settings().services().youtube_watch_host; }

  // USER_BIN, where the program looks for yt-dlp first.
  fs::path user_bin() const { return data_dir() / "bin"; }

  // Puts the fake tool in USER_BIN under the name yt-dlp, scripted by
  // `script` (see tests/fakes/fake_tool.cc). Returns its path.
  fs::path install_fake_ytdlp(std::string const& script) {
    fs::create_directories(user_bin());
    fs::path link = user_bin() / "yt-dlp";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", link);
    write_file(user_bin() / "yt-dlp.script", script);
    return link;
  }
};

}  // namespace vellomi::testing

#include <fstream>
#include <sstream>
#include <vector>

namespace vellomi::testing {

// One comment of an information file as yt-dlp writes it.
inline Json yt_comment(std::string const& id, std::string const& parent, std::string const& text,
                       Json extra = Json::object()) {
  Json c = {{"id", id},
            {"parent", parent},
            {"text", text},
            {"like_count", 1},
            {"author_id", "UC" + id},
            {"author", "@user-" + id},
            {"author_thumbnail", "https://yt3.ggpht.com/x"},
            {"author_url", "https://www.youtube.com/@user-" + id},
            {"author_is_verified", false},
            {"author_is_uploader", false},
            {"is_favorited", false},
            {"_time_text", "1년 전"},
            {"timestamp", 1750000000},
            {"is_pinned", false}};
  for (auto const& [k, v] : extra.items()) c[k] = v;
  return c;
}

}  // namespace vellomi::testing
