#include "settings/folders.h"

#include <string>
#include <system_error>

#include "core/app.h"
#include "core/utf8_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/records_internal.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

std::string env(char const* name) { return platform::environment_value(name).value_or(""); }

}  // namespace

Folders read_folders() {
  Folders f;
  f.app_dir = platform::executable_dir();
  // The build tree and the installed layout both keep web/ and the help
  // document right beside the executables.
  f.res_dir = f.app_dir;
  f.web_dir = f.res_dir / "web";
  std::string base = env("LOCALAPPDATA");
  f.data_dir = (base.empty() ? platform::home_dir() : path_from_utf8(base)) / APP_NAME;
  f.user_bin = f.data_dir / "bin";
  f.config_path = f.data_dir / "config.json";
  return f;
}

void init_folders(Folders const& f) {
  std::error_code ec;
  fs::create_directories(f.data_dir, ec);
  keep_data_private(f);
}

void keep_data_private(Folders const& f) {
  auto restrict = [](fs::path const& p) {
    try {
      platform::make_owner_only(p);
    } catch (std::exception const&) {
      // An entry that cannot be changed (another owner's) stays as it is.
    }
  };
  restrict(f.data_dir);
  // One level down, and into bin: the folder above already keeps others out
  // of everything deeper (the web view's own store among it).
  for (fs::path const& folder : {f.data_dir, f.user_bin}) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) restrict(it->path());
  }
}

fs::path default_outdir() { return platform::home_dir() / "Downloads" / APP_NAME; }

}  // namespace vellomi::settings
