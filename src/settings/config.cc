#include "settings/config.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "core/text.h"
#include "core/utf8_path.h"
#include "platform/file_conventions.h"
#include "platform/secret_store.h"
#include "settings/files.h"
#include "settings/folders.h"

namespace vellomi::settings {
namespace {

namespace fs = std::filesystem;

constexpr char KEY[] = "yt_api_key";
constexpr char REPLACEMENT_CHAR[] = "\xEF\xBF\xBD";

// The key as text, the way "taken as text" reads a value of another type.
std::string key_text(Json const& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return dump_json(value);
}

bool is_blank(Json const& value) { return trim(key_text(value)).empty(); }

// A folder the downloads can use exactly as given: absolute text, no NUL
// (which would cut the name short at the system's calls).
bool is_usable_folder(Json const& value) {
  if (!value.is_string()) return false;
  auto const& text = value.get_ref<std::string const&>();
  return !text.empty() && !contains(text, std::string_view("\0", 1)) && path_from_utf8(text).is_absolute();
}

void remember(KeyCache& cache, std::string const& stored, std::string const& plain) {
  std::lock_guard lock(cache.mutex);
  cache.stored = stored;
  cache.plain = plain;
}

std::optional<std::string> reveal(KeyCache& cache, fs::path const& key_file, std::string const& stored) {
  {
    std::lock_guard lock(cache.mutex);
    if (!cache.stored.empty() && stored == cache.stored) return cache.plain;
  }
  // The credential store may take seconds: asked without any lock held.
  auto plain = platform::unprotect_secret(stored, key_file);
  if (plain) remember(cache, stored, *plain);
  return plain;
}

struct Loaded {
  Json record;      // key in plain form ("" when it cannot be read back)
  Json stored_key;  // the key member exactly as the file holds it
  bool key_readable = true;
};

Loaded read_config(fs::path const& path, fs::path const& key_file, KeyCache& cache) {
  Loaded out{default_config(), Json(""), true};
  Json& record = out.record;
  if (auto bytes = read_file_bytes(path); bytes && is_valid_utf8(*bytes)) {
    Json file = parse_json_shallow(*bytes);
    if (!file.is_discarded() && file.is_object()) {
      for (char const* key : CONFIG_KEYS) {
        auto it = file.find(key);
        if (it != file.end()) record[key] = *it;
      }
    }
  }
  out.stored_key = record[KEY];
  if (record[KEY].is_string() && platform::is_protected_secret(record[KEY].get<std::string>())) {
    auto plain = reveal(cache, key_file, record[KEY].get<std::string>());
    out.key_readable = plain.has_value();
    record[KEY] = plain.value_or("");
  }
  if (record["mode"] == "comments") {
    record["mode"] = "none";
    record["want_comments"] = true;
  }
  // A limit that is no whole number of bytes at least 0 is no limit.
  if (Json const& limit = record["rate_limit"]; !limit.is_number_integer() || limit.get<long long>() < 0)
    record["rate_limit"] = 0;
  Json const& outdir = record["outdir"];
  if (!is_usable_folder(outdir) || contains(outdir.get_ref<std::string const&>(), REPLACEMENT_CHAR))
    record["outdir"] = path_to_utf8(default_outdir());
  return out;
}

// A file the user may open in an editor: the platform's own line ends. JSON
// text holds no raw line break inside a string, so every one is a line end.
std::string with_line_ends(std::string const& text) {
  std::string_view end = platform::text_line_end();
  if (end == "\n") return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += end;
    else out += c;
  }
  return out;
}

bool stored_is_protected(Json const& stored) {
  return stored.is_string() && platform::is_protected_secret(stored.get<std::string>());
}

// What the file's key member becomes. Never a new plain key: when the key
// cannot be protected, the file keeps the member it had.
Json stored_form(KeyCache& cache, fs::path const& key_file, Loaded const& before, Json const& key,
                 bool key_changed) {
  if (!key_changed && stored_is_protected(before.stored_key)) return before.stored_key;
  if (is_blank(key)) return "";
  std::string plain = key_text(key);
  if (stored_is_protected(before.stored_key) && before.key_readable &&
      before.record[KEY] == plain)
    return before.stored_key;
  try {
    std::string stored = platform::protect_secret(plain, key_file);
    remember(cache, stored, plain);
    return stored;
  } catch (std::exception const&) {
    return before.stored_key;
  }
}

}  // namespace

Json default_config() {
  return Json{{"outdir", path_to_utf8(default_outdir())},
              {"mode", "video"},
              {"want_comments", false},
              {"quality", "best"},
              {"openafter", false},
              {"embed_subs", false},
              {"concurrency", 2},
              {"auto_update", true},
              {"comment_order", "top"},
              {"comment_max", 500},
              {KEY, ""},
              {"login_browser", ""},
              {"cookies_file", ""},
              {"resume_interrupted", false},
              {"audio_format", "m4a"},
              {"audio_quality", "320k"},
              {"embed_meta", true},
              {"rate_limit", 0},
              {"comment_csv", false},
              {"comment_html", false}};
}

ConfigFile::ConfigFile(Folders const& folders)
    : path_(folders.config_path), key_file_(folders.data_dir / ".secret-key") {}

Json ConfigFile::load() { return read_config(path_, key_file_, key_cache_).record; }

Json ConfigFile::public_record() {
  Json record = load();
  bool has_key = !is_blank(record[KEY]);
  record[KEY] = "";
  record["has_api_key"] = has_key;
  return record;
}

Json ConfigFile::save(Json const& patch) {
  std::lock_guard lock(save_guard_);
  Loaded before = read_config(path_, key_file_, key_cache_);
  Json record = before.record;
  Json const remembered = record[KEY];
  bool key_changed = false;
  if (patch.is_object()) {
    for (char const* key : CONFIG_KEYS) {
      auto it = patch.find(key);
      if (it != patch.end()) record[key] = *it;
    }
    if (auto it = patch.find("outdir"); it != patch.end()) {
      if (it->is_string() && it->get_ref<std::string const&>().empty())
        record["outdir"] = path_to_utf8(default_outdir());  // an emptied field means the default
      else if (!is_usable_folder(*it))
        throw ConfigRefused(ConfigRefused::Reason::bad_outdir, BAD_OUTDIR_TEXT);
    }
    auto given = patch.find(KEY);
    if (given == patch.end() || is_blank(*given))
      record[KEY] = remembered;  // a blank key never erases the stored one
    else
      key_changed = true;
    auto clear = patch.find("clear_api_key");
    if (clear != patch.end() && *clear == true) {
      record[KEY] = "";
      key_changed = true;
    }
  }

  // Sized before the key is protected: a refused save leaves no new secret behind.
  Json file = record;
  file[KEY] = key_text(record[KEY]);
  if (dump_json(file, 2).size() > MAX_CONFIG_BYTES)
    throw ConfigRefused(ConfigRefused::Reason::too_large, CONFIG_TOO_LARGE_TEXT);
  file[KEY] = stored_form(key_cache_, key_file_, before, record[KEY], key_changed);
  std::string text = with_line_ends(dump_json(file, 2));
  if (text.size() > MAX_CONFIG_BYTES) throw ConfigRefused(ConfigRefused::Reason::too_large, CONFIG_TOO_LARGE_TEXT);
  try {
    create_owner_only_folder(path_.parent_path());
    write_file_atomic(path_, text, FileAccess::owner_only);
    if (before.stored_key != file[KEY] && before.stored_key.is_string())
      platform::forget_secret(before.stored_key.get<std::string>());
  } catch (std::exception const&) {
    // A failed save is silent; the caller works on with the new record.
  }
  return record;
}

}  // namespace vellomi::settings
