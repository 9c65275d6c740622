/*
 * Turns a request path into a regular file under the web folder and picks the content type for a
 * file. resolve_static canonicalises both the folder and the candidate before comparing them, so
 * ".." and symbolic links are already resolved when containment is decided. Each refusal comes
 * back as a bare nullopt, without its reason. The only shared state is a constant table of media
 * types.
 */
#include "server/static_files.h"

#include <algorithm>
#include <unordered_map>

#include "core/text.h"
#include "core/utf8_path.h"

namespace vellomi::server {

namespace fs = std::filesystem;

namespace {

// The registered types of the extensions a web UI uses.
std::unordered_map<std::string, std::string> const& media_types() {
  static std::unordered_map<std::string, std::string> const table = {
      {".html", "text/html"},       {".htm", "text/html"},         {".css", "text/css"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},   {".json", "application/json"},
      {".map", "application/json"}, {".txt", "text/plain"},        {".md", "text/markdown"},
      {".csv", "text/csv"},         {".xml", "text/xml"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},       {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},                        {".bmp", "image/bmp"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".wasm", "application/wasm"}, {".pdf", "application/pdf"},
      {".mp4", "video/mp4"},        {".webm", "video/webm"},       {".mp3", "audio/mpeg"},
      {".wav", "audio/x-wav"},      {".zip", "application/zip"},
  };
  return table;
}

// Both paths must already be canonical. Comparing components rather than characters keeps
// "/srv/web2/a" out of "/srv/web", since "web2" and "web" differ as wholes.
bool lies_inside(fs::path const& base, fs::path const& file) {
  auto b = base.begin();
  auto f = file.begin();
  for (; b != base.end(); ++b, ++f) {
    if (f == file.end() || *b != *f) return false;
  }
  return f != file.end();  // the folder itself is not a file inside it
}

}  // namespace

std::optional<fs::path> resolve_static(fs::path const& web_dir, std::string_view path) {
  std::string rel;
  if (path.empty() || path == "/") {
    rel = "index.html";
  } else {
    // Appending a rooted path with operator/ would replace the base, so the leading slashes go
    // first. A path such as "//" has nothing left and names no file.
    auto first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return std::nullopt;
    rel = std::string(path.substr(first));
  }
  // A NUL would cut the name short at the system call.
  if (rel.find('\0') != std::string::npos) return std::nullopt;

  std::error_code ec;
  fs::path base = fs::canonical(web_dir, ec);
  if (ec) return std::nullopt;
  // canonical needs an existing target, so a missing file also ends as nullopt here.
  fs::path file = fs::canonical(base / path_from_utf8(rel), ec);
  if (ec || !lies_inside(base, file)) return std::nullopt;
  if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
  return file;
}

std::string content_type_for(fs::path const& file) {
  std::string type = "application/octet-stream";
  auto const& table = media_types();
  // The table's keys are lower case, so "A.PNG" is looked up as ".png".
  auto it = table.find(lower_ascii(path_to_utf8(file.extension())));
  if (it != table.end()) type = it->second;
  if (type.rfind("text/", 0) == 0 || type.find("javascript") != std::string::npos) type += "; charset=utf-8";
  return type;
}

}  // namespace vellomi::server
