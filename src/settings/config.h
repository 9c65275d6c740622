#pragma once
// The configuration record and its file config.json in the data folder.
// Every load reads the whole file; every save rewrites it whole, serialised,
// through a temporary file and one rename, so a load never sees half a file.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "core/route.h"
#include "settings/folders.h"

namespace vellomi::settings {

// The keys, in the order of the defaults and of the file; an old file
// without the later ones takes their defaults. `login_browser`: the browser
// whose login every job uses ("" none); `cookies_file`: a Netscape cookies
// file ("" none); `resume_interrupted`: whether jobs the last run left
// unfinished start again by themselves; `rate_limit`: bytes per second of
// every download, 0 for no limit.
inline constexpr char const* CONFIG_KEYS[] = {
    "outdir",        "mode",          "want_comments", "quality",       "openafter",          "embed_subs",
    "concurrency",   "auto_update",   "comment_order", "comment_max",   "yt_api_key",         "login_browser",
    "cookies_file",  "resume_interrupted", "audio_format", "audio_quality", "embed_meta",    "rate_limit",
    "comment_csv",   "comment_html"};
// Kept only here, never with a job in the job list.
inline constexpr char const* LOGIN_KEYS[2] = {"login_browser", "cookies_file"};
// Request-only option keys: never saved.
inline constexpr char const* EXTRA_KEYS[1] = {"cookies"};

// The defaults (outdir is the default download folder of the current home).
Json default_config();
// The largest config.json a save writes.
inline constexpr std::size_t MAX_CONFIG_BYTES = 1024 * 1024;
inline constexpr char BAD_OUTDIR_TEXT[] =
    "저장 폴더는 전체 경로로 적어 주세요. 예: /home/사용자/Downloads 또는 C:\\Users\\사용자\\Downloads";
inline constexpr char CONFIG_TOO_LARGE_TEXT[] = "설정이 너무 커서 저장하지 않았습니다. 값을 줄여 주세요.";

// A patch that cannot be saved; nothing was written.
class ConfigRefused : public ValueError {
 public:
  enum class Reason { bad_outdir, too_large };
  ConfigRefused(Reason reason, std::string const& text) : ValueError(text), reason_(reason) {}
  Reason reason() const { return reason_; }
  // The reply a route gives: 400 for the folder, 413 for the size.
  RouteReply reply() const { return reply_error(what(), reason_ == Reason::too_large ? 413 : 400); }

 private:
  Reason reason_;
};

// The last protected key form read back and its plain text, so a load does
// not ask the credential store every time the screen polls the settings.
struct KeyCache {
  std::mutex mutex;
  std::string stored, plain;
};

// The configuration file of one program: config_path and the key file in the
// data folder, the key cache its loads share, and its saves one at a time.
// Loads need no lock (a save replaces the file with one rename).
class ConfigFile {
 public:
  explicit ConfigFile(Folders const& folders);
  ConfigFile(ConfigFile const&) = delete;
  ConfigFile& operator=(ConfigFile const&) = delete;

  std::filesystem::path const& path() const { return path_; }

  // The full record, key included in plain form. A protected key that cannot be
  // read back (store unreachable, file copied from another account) loads as "";
  // the file keeps it until a new key or clear_api_key replaces it, so a keyring
  // that is only locked today does not lose the key.
  Json load();
  // The record for the screen: yt_api_key always "", has_api_key last.
  Json public_record();
  // Applies the patch (only the CONFIG_KEYS and clear_api_key count), writes the
  // file (a write failure is silent) and returns the new record, key included.
  // The file holds the key only in protected form. An `outdir` that is not
  // absolute text without NUL ("" means the default folder), or a file that
  // would grow past MAX_CONFIG_BYTES, throws ConfigRefused.
  Json save(Json const& patch);

 private:
  std::filesystem::path path_;
  std::filesystem::path key_file_;
  KeyCache key_cache_;
  std::mutex save_guard_;
};

}  // namespace vellomi::settings
