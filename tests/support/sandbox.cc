#include "support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/clock.h"
#include "settings/program_settings.h"
#include "tools/status.h"

namespace vellomi::testing {

// Port 9 (discard) on loopback: a connection there is refused at once.
char const CLOSED_SERVICES[] = R"({
  "data_api_base": "http://127.0.0.1:9/youtube/v3",
  "github_api_base": "http://127.0.0.1:9",
  "update_base": "http://127.0.0.1:9",
  "ffmpeg_zips": [{"url": "http://127.0.0.1:9/ffmpeg.zip", "sha256": ""}]
})";

Sandbox::Sandbox() {
  root_ = fs::temp_directory_path() / ("vellomi-test-" + random_hex(12));
  fs::create_directories(local_app_data());
  fs::create_directories(home());
  fs::create_directories(tmp());
  set_env("LOCALAPPDATA", local_app_data().string());
  set_env("HOME", home().string());
  set_env("TMPDIR", tmp().string());
  // An engine started here lets the system pick its port: tests never take
  // the product's own ports, and two runs on one machine never meet.
  set_env("VELLOMI_PORT", "0");
  // Outside services point at a closed local port unless a test set its own
  // fakes: nothing a test starts may reach past this machine.
  if (!std::getenv("VELLOMI_SERVICES")) {
    fs::path services = root_ / "services.json";
    write_file(services, CLOSED_SERVICES);
    set_env("VELLOMI_SERVICES", services.string());
  }
  renew_settings();
}

Sandbox::~Sandbox() {
  tool_cache_.reset();
  settings_.reset();
  for (auto const& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Sandbox::set_env(std::string const& name, std::optional<std::string> const& value) {
  if (!saved_.count(name)) {
    char const* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
  // What the settings are read from: a new reading, as a new program's.
  if (settings_ && (name == "LOCALAPPDATA" || name == "HOME" || name == "VELLOMI_SERVICES")) renew_settings();
}

void Sandbox::renew_settings() {
  settings_.reset();
  settings_ = std::make_unique<settings::ProgramSettings>();
  // The tools' places change only with the folders: a test that names new
  // services keeps the cache its parts were built with.
  auto const& folders = settings_->folders();
  if (!tool_cache_ || tool_cache_->folders().data_dir != folders.data_dir) {
    tool_cache_.reset();
    tool_cache_ = std::make_unique<tools::ToolCache>(folders);
  }
}

void write_file(fs::path const& path, std::string const& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool can_make_symlinks(fs::path const& dir) {
  fs::path const link = dir / ".symlink-probe";
  std::error_code ec;
  fs::create_symlink(dir, link, ec);
  if (ec) return false;
  fs::remove(link, ec);
  return true;
}

std::string read_file(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vellomi::testing
