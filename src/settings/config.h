#pragma once
// The configuration record and its file config.json in the data folder.
// Every load reads the whole file; every save rewrites it whole, serialised,
// through a temporary file and one rename, so a load never sees half a file.
#include "core/json.h"

namespace vellomi::settings {

// The eleven keys, in the order of the defaults and of the file.
inline constexpr char const* CONFIG_KEYS[11] = {
    "outdir",        "mode",        "want_comments", "quality",       "openafter", "embed_subs",
    "concurrency",   "auto_update", "comment_order", "comment_max",   "yt_api_key"};
// Request-only option keys: never saved.
inline constexpr char const* EXTRA_KEYS[1] = {"cookies"};

// The defaults (outdir is the default download folder of the current home).
Json default_config();
// The full record, key included in plain form. A protected key that cannot be
// read back (store unreachable, file copied from another account) loads as "";
// the file keeps it until a new key or clear_api_key replaces it, so a keyring
// that is only locked today does not lose the key.
Json load_config();
// The record for the screen: yt_api_key always "", has_api_key last.
Json public_config();
// Applies the patch (only the eleven keys and clear_api_key count), writes the
// file (a write failure is silent) and returns the new record, key included.
// The file holds the key only in protected form.
Json save_config(Json const& patch);

}  // namespace vellomi::settings
