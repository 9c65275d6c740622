// The data folder holds the download history, the job ids and the protected
// key: no other account may read it. Made private when created, and mended
// at every start for what older versions left readable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/config.h"
#include "settings/program_settings.h"
#include "settings/files.h"
#include "settings/folders.h"
#include "settings_sandbox.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

using testing::SettingsSandbox;
using testing::write_file;

unsigned mode_of(fs::path const& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The usual umask: what a plain create would leave readable by all.
struct UsualUmask {
  mode_t saved = ::umask(022);
  ~UsualUmask() { ::umask(saved); }
};

TEST(PrivateData, MadePrivateWhenCreated) {
  SettingsSandbox sb;
  UsualUmask umask;
  init_folders(sb.settings().folders());
  EXPECT_EQ(mode_of(sb.data_dir()), 0700u);
  sb.settings().config().save({{"concurrency", 3}});
  EXPECT_EQ(mode_of(sb.config_path()), 0600u);
  // A save over a readable file leaves it private too.
  fs::permissions(sb.config_path(), fs::perms(0644));
  sb.settings().config().save({{"concurrency", 4}});
  EXPECT_EQ(mode_of(sb.config_path()), 0600u);

  // A folder removed while the program runs comes back private with the next save.
  fs::remove_all(sb.data_dir());
  sb.settings().config().save({{"concurrency", 5}});
  EXPECT_EQ(mode_of(sb.data_dir()), 0700u);
  EXPECT_EQ(mode_of(sb.config_path()), 0600u);

  fs::path kept = sb.data_dir() / "own.json";
  write_file_atomic(kept, "{}", FileAccess::owner_only);
  EXPECT_EQ(mode_of(kept), 0600u);
}

TEST(PrivateData, MendedAtEveryStart) {
  SettingsSandbox sb;
  UsualUmask umask;
  fs::path const d = sb.data_dir();
  fs::path const outside = sb.root() / "outside.txt";
  write_file(outside, "not ours to change");
  fs::permissions(outside, fs::perms(0644));

  struct Entry {
    char const* name;
    bool folder;
    unsigned before, after;
  } const entries[] = {
      {"", true, 0755, 0700},
      {"config.json", false, 0644, 0600},
      {"jobs.json", false, 0644, 0600},
      {"names.json", false, 0666, 0600},
      {".update", false, 0644, 0600},
      {"already.json", false, 0600, 0600},
      {"webview", true, 0755, 0700},
      {"bin", true, 0755, 0700},
      {"bin/yt-dlp", false, 0755, 0700},
      {"bin/ffmpeg", false, 0775, 0700},
      {"bin/notes.txt", false, 0644, 0600},
  };
  fs::create_directories(d);
  for (auto const& e : entries) {
    fs::path p = d / e.name;
    if (e.folder) fs::create_directories(p);
    else write_file(p, "x");
  }
  // Folders last, so a folder's own bits never stop the files inside being made.
  for (auto it = std::rbegin(entries); it != std::rend(entries); ++it)
    fs::permissions(d / it->name, fs::perms(it->before));
  fs::create_symlink(outside, d / "link.txt");

  init_folders(sb.settings().folders());
  for (auto const& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(mode_of(d / e.name), e.after);
  }
  EXPECT_EQ(mode_of(outside), 0644u) << "a link in the folder is not followed";
}

}  // namespace
}  // namespace vellomi::settings
