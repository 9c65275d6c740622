#pragma once
// A temporary home for one test: LOCALAPPDATA, HOME and TMPDIR point into it
// while it lives, and it removes itself afterwards. Unless the test already
// set VELLOMI_SERVICES, the outside services point at a closed local port.
// VELLOMI_PORT is 0, so an engine started inside gets a port the system picks.
// It builds the program records a test in this process uses: the settings
// (folders and services, built again whenever set_env changes what they are
// read from) and an empty tool status cache.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "settings/program_settings.h"
#include "tools/status.h"

namespace vellomi::testing {

namespace fs = std::filesystem;

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(Sandbox const&) = delete;
  Sandbox& operator=(Sandbox const&) = delete;

  fs::path const& root() const { return root_; }
  fs::path local_app_data() const { return root_ / "localappdata"; }
  fs::path home() const { return root_ / "home"; }
  fs::path tmp() const { return root_ / "tmp"; }
  fs::path data_dir() const { return local_app_data() / "Vellomi"; }

  // The records a program built here would have; built again when set_env
  // changes what they are read from, so a reference lasts until then.
  settings::ProgramSettings& settings() { return *settings_; }
  tools::ToolCache& tool_cache() { return *tool_cache_; }

  // Sets an environment variable for the sandbox's life (restored after).
  void set_env(std::string const& name, std::optional<std::string> const& value);

 private:
  // Reads the settings again, as a new program would.
  void renew_settings();

  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::unique_ptr<settings::ProgramSettings> settings_;
  std::unique_ptr<tools::ToolCache> tool_cache_;
};

// The service settings a sandbox uses when the test names none.
extern char const CLOSED_SERVICES[];

// Writes bytes to a file, creating its folder.
void write_file(fs::path const& path, std::string const& bytes);
std::string read_file(fs::path const& path);

// Whether a symbolic link can be made in `dir` (Wine makes none).
bool can_make_symlinks(fs::path const& dir);

// Waits up to `seconds` for cond() to become true, checking often.
template <class Cond>
bool wait_for(Cond cond, double seconds = 30.0);

}  // namespace vellomi::testing

#include <chrono>
#include <thread>

template <class Cond>
bool vellomi::testing::wait_for(Cond cond, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}
