/*
 * Checks where the program finds its outside services and which port its engine takes. Both come
 * from the environment: VELLOMI_SERVICES names a JSON file laid over built-in defaults, and
 * VELLOMI_PORT holds a number. A ProgramSettings reads the override file once and keeps the
 * result, so the variable and the file must be in place before an owner's first services() call.
 * engine_port() instead follows the variable from call to call.
 */
#include "settings/services.h"

#include <gtest/gtest.h>

#include "settings/program_settings.h"
#include "settings_sandbox.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

using testing::SettingsSandbox;
using testing::write_file;

TEST(Services, DefaultsWithoutOverride) {
  SettingsSandbox sb;
  Services const s = sb.settings().services();
  EXPECT_EQ(s.data_api_base, "https://www.googleapis.com/youtube/v3");
  EXPECT_EQ(s.youtube_short_host, "youtu.be");
  EXPECT_EQ(s.youtube_watch_host, "www.youtube.com");
  EXPECT_EQ(s.github_api_base, "https://api.github.com");
  EXPECT_EQ(s.ffmpeg_zips.size(), 2u);
  // The engine's own release folder, over HTTPS.
  EXPECT_EQ(s.ytdlp_release, "https://github.com/yt-dlp/yt-dlp/releases/latest/download");
}

TEST(Services, EnginePortFromTheEnvironment) {
  SettingsSandbox sb;
  EXPECT_EQ(engine_port(), 0) << "a sandbox lets the system pick";
  struct Case {
    std::optional<std::string> value;
    // No value means the variable is unset or unusable, which differs from 0, the system's pick.
    // 65535 is the highest port there is, so 65536 is refused.
    std::optional<int> port;
  } const cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},   {"0", 0},           {"9123", 9123},
      {"65535", 65535},             {"65536", std::nullopt}, {"-1", std::nullopt}, {"80x", std::nullopt},
      {" 80", std::nullopt},        {"123456", std::nullopt},
  };
  for (auto const& c : cases) {
    sb.set_env("VELLOMI_PORT", c.value);
    EXPECT_EQ(engine_port(), c.port) << c.value.value_or("(unset)");
  }
}

TEST(Services, OverrideFileIsFollowed) {
  SettingsSandbox sb;
  fs::path file = sb.root() / "services.json";
  // Good and bad entries mixed: of the three zips only the first has a url and survives, while the
  // number and the entry without a url are dropped. The unknown key does not spoil the rest.
  write_file(file, R"({"data_api_base": "http://127.0.0.1:1234/v3", "github_api_base": 5,
                      "ffmpeg_zips": [{"url": "http://127.0.0.1:1/a.zip", "sha256": "ab"}, 7, {"sha256": "x"}],
                      "unknown": true})");
  sb.set_env("VELLOMI_SERVICES", file.string());
  Services const first = sb.settings().services();
  EXPECT_EQ(first.data_api_base, "http://127.0.0.1:1234/v3");
  EXPECT_EQ(first.github_api_base, "https://api.github.com");  // wrong type ignored
  ASSERT_EQ(first.ffmpeg_zips.size(), 1u);
  EXPECT_EQ(first.ffmpeg_zips[0].url, "http://127.0.0.1:1/a.zip");
  EXPECT_EQ(first.ffmpeg_zips[0].sha256, "ab");

  // The file is read once per owner: a rewrite shows in the next one only.
  write_file(file, R"({"update_base": "http://127.0.0.1:9/", "youtube_watch_host": "127.0.0.1:8",
                      "ytdlp_release": "https://127.0.0.1:9/rel"})");
  EXPECT_EQ(sb.settings().services().data_api_base, "http://127.0.0.1:1234/v3");
  EXPECT_EQ(sb.settings().services().update_base, "");
  {
    // A new owner reads the rewritten file. That file has no data_api_base, so the default
    // returns: nothing carries over from the earlier override.
    ProgramSettings next;
    Services const second = next.services();
    EXPECT_EQ(second.ytdlp_release, "https://127.0.0.1:9/rel");
    EXPECT_EQ(second.update_base, "http://127.0.0.1:9/");
    EXPECT_EQ(second.youtube_watch_host, "127.0.0.1:8");
    EXPECT_EQ(second.data_api_base, "https://www.googleapis.com/youtube/v3");
    EXPECT_EQ(first.data_api_base, "http://127.0.0.1:1234/v3");
  }

  write_file(file, "not json at all");
  {
    ProgramSettings next;
    EXPECT_EQ(next.services().youtube_watch_host, "www.youtube.com");
  }
  sb.set_env("VELLOMI_SERVICES", (sb.root() / "missing.json").string());
  // The same call gave the first override above; the default here relies on the sandbox reading
  // anew once the variable has changed, and on a missing file meaning defaults.
  EXPECT_EQ(sb.settings().services().data_api_base, "https://www.googleapis.com/youtube/v3");
}

}  // namespace
}  // namespace vellomi::settings
