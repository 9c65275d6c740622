// config.json is a text file the user may open in an editor: its lines end
// the way the platform's editors expect. Runs on Linux and under Wine.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "core/utf8_path.h"
#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings_sandbox.h"

namespace vellomi::settings {
namespace {

#ifdef _WIN32
constexpr char LINE_END[] = "\r\n";
#else
constexpr char LINE_END[] = "\n";
#endif

TEST(ConfigFile, LinesEndAsThePlatformsTextFiles) {
  testing::SettingsSandbox sb;
  std::string const outdir = path_to_utf8(sb.root() / "downloads");
  Json back = sb.settings().config().save({{"outdir", outdir}, {"concurrency", 3}, {"comment_max", 20}});
  std::string bytes = testing::read_file(sb.config_path());

  std::string unix_form;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes.compare(at, std::char_traits<char>::length(LINE_END), LINE_END) == 0) {
      unix_form += '\n';
      at += std::char_traits<char>::length(LINE_END) - 1;
    } else {
      ASSERT_NE(bytes[at], '\n') << "a line break without the platform's line end at " << at;
      ASSERT_NE(bytes[at], '\r') << "a carriage return without its line feed at " << at;
      unix_form += bytes[at];
    }
  }
  // One line per key and the two braces: no line end after the closing one.
  EXPECT_EQ(std::count(unix_form.begin(), unix_form.end(), '\n'), std::ssize(CONFIG_KEYS) + 1) << bytes;
  EXPECT_EQ(unix_form.back(), '}');
  Json record = back;
  record["yt_api_key"] = "";
  EXPECT_EQ(unix_form, dump_json(record, 2));
  EXPECT_EQ(sb.settings().config().load(), back);
}

}  // namespace
}  // namespace vellomi::settings
