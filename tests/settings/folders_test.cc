#include "settings/folders.h"

#include <gtest/gtest.h>

#include "settings_sandbox.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

using testing::SettingsSandbox;

TEST(Folders, FollowTheEnvironmentAndTheExecutable) {
  SettingsSandbox sb;
  Folders const& f = folders();
  EXPECT_EQ(f.data_dir, sb.local_app_data() / "Vellomi");
  EXPECT_EQ(f.user_bin, f.data_dir / "bin");
  EXPECT_EQ(f.config_path, f.data_dir / "config.json");
  // Test programs are built beside the real ones, where web/ is linked.
  EXPECT_EQ(f.app_dir, fs::canonical(VELLOMI_BIN_DIR));
  EXPECT_EQ(f.res_dir, f.app_dir);
  EXPECT_EQ(f.web_dir, f.app_dir / "web");
  EXPECT_EQ(default_outdir(), sb.home() / "Downloads" / "Vellomi");

  EXPECT_FALSE(fs::exists(f.data_dir));
  init_folders();
  EXPECT_TRUE(fs::is_directory(f.data_dir));
}

TEST(Folders, HomeWhenLocalAppDataIsUnsetOrEmpty) {
  for (auto const& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SettingsSandbox sb;
    Folders const& before = folders();
    sb.set_env("LOCALAPPDATA", value);
    Folders const& after = folders();
    EXPECT_EQ(after.data_dir, sb.home() / "Vellomi");
    // The earlier record stays valid for whoever still holds it.
    EXPECT_EQ(before.data_dir, sb.local_app_data() / "Vellomi");
  }
}

TEST(Folders, DataFolderThatCannotBeCreatedIsIgnored) {
  SettingsSandbox sb;
  fs::remove(sb.local_app_data());
  testing::write_file(sb.local_app_data(), "not a folder");
  reset_folders_for_tests();
  EXPECT_NO_THROW(init_folders());
  EXPECT_FALSE(fs::is_directory(folders().data_dir));
}

}  // namespace
}  // namespace vellomi::settings
