#include "settings/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json.h"
#include "settings/data_files.h"
#include "settings/program_settings.h"
#include "settings/services.h"
#include "settings_sandbox.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

using testing::SettingsSandbox;

TEST(Folders, FollowTheEnvironmentAndTheExecutable) {
  SettingsSandbox sb;
  Folders const& f = sb.settings().folders();
  EXPECT_EQ(f.data_dir, sb.local_app_data() / "Vellomi");
  EXPECT_EQ(f.user_bin, f.data_dir / "bin");
  EXPECT_EQ(f.config_path, f.data_dir / "config.json");
  // Test programs are built beside the real ones, where web/ is linked.
  EXPECT_EQ(f.app_dir, fs::canonical(VELLOMI_BIN_DIR));
  EXPECT_EQ(f.res_dir, f.app_dir);
  EXPECT_EQ(f.web_dir, f.app_dir / "web");
  EXPECT_EQ(default_outdir(), sb.home() / "Downloads" / "Vellomi");

  EXPECT_FALSE(fs::exists(f.data_dir));
  init_folders(sb.settings().folders());
  EXPECT_TRUE(fs::is_directory(f.data_dir));
}

TEST(Folders, HomeWhenLocalAppDataIsUnsetOrEmpty) {
  for (auto const& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SettingsSandbox sb;
    sb.set_env("LOCALAPPDATA", value);
    EXPECT_EQ(sb.settings().folders().data_dir, sb.home() / "Vellomi");
  }
}

// The environment is read when the owner is built and never again: an owner
// keeps what it read, and only a new one sees the change.
TEST(Folders, ReadOnceByTheirOwner) {
  SettingsSandbox sb;
  ProgramSettings first;
  fs::path const elsewhere = sb.root() / "elsewhere";
  // Behind the sandbox's back, which would read the settings again.
  ::setenv("LOCALAPPDATA", elsewhere.string().c_str(), 1);
  ::setenv("VELLOMI_SERVICES", "", 1);
  EXPECT_EQ(first.folders().data_dir, sb.data_dir());
  EXPECT_EQ(first.folders().config_path, sb.data_dir() / "config.json");
  EXPECT_EQ(first.services().data_api_base, sb.settings().services().data_api_base);
  ProgramSettings second;
  EXPECT_EQ(second.folders().config_path, elsewhere / "Vellomi" / "config.json");
  EXPECT_EQ(second.services().data_api_base, "https://www.googleapis.com/youtube/v3");
  EXPECT_EQ(first.folders().data_dir, sb.data_dir()) << "the first kept what it read";
}

// Two programs' settings in one process, each with its own data folder: what
// one saves, the other never reads.
TEST(ProgramSettings, SideBySideEachKeepsItsOwnFiles) {
  SettingsSandbox sb;
  ProgramSettings& first = sb.settings();
  fs::path const elsewhere = sb.root() / "elsewhere";
  ::setenv("LOCALAPPDATA", elsewhere.string().c_str(), 1);  // behind the sandbox's back
  ProgramSettings second;
  ASSERT_NE(first.folders().data_dir, second.folders().data_dir);
  EXPECT_EQ(first.config().path(), sb.data_dir() / "config.json");
  EXPECT_EQ(second.config().path(), elsewhere / "Vellomi" / "config.json");

  first.config().save({{"quality", "720"}});
  second.config().save({{"quality", "480"}, {"concurrency", 3}});
  EXPECT_EQ(first.config().load()["quality"], "720");
  EXPECT_EQ(first.config().load()["concurrency"], 2) << "the other's save is not this one's";
  EXPECT_EQ(second.config().load()["quality"], "480");
  EXPECT_EQ(Json::parse(testing::read_file(elsewhere / "Vellomi" / "config.json"))["concurrency"], 3);

  // A damaged list found by one shows on that one's screen only.
  testing::write_file(sb.data_dir() / "jobs.json", "{cut");
  EXPECT_EQ(read_list_document(sb.data_dir() / "jobs.json", {}, first.notices()), std::nullopt);
  EXPECT_EQ(first.notices().take().size(), 1u);
  EXPECT_TRUE(second.notices().take().empty());
}

TEST(Folders, DataFolderThatCannotBeCreatedIsIgnored) {
  SettingsSandbox sb;
  fs::remove(sb.local_app_data());
  testing::write_file(sb.local_app_data(), "not a folder");
  EXPECT_NO_THROW(init_folders(sb.settings().folders()));
  EXPECT_FALSE(fs::is_directory(sb.settings().folders().data_dir));
}

}  // namespace
}  // namespace vellomi::settings
