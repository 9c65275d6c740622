#include "jobs/names.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/utf8_path.h"
#include "jobs/command_line.h"
#include "jobs/manager.h"
#include "settings/data_files.h"
#include "settings/files.h"
#include "settings/folders.h"
#include "subtitles/names.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;

// One decision about a name at a time, in the whole program.
std::mutex& naming_mutex() {
  static std::mutex m;
  return m;
}

fs::path index_path() { return settings::folders().data_dir / NAME_INDEX_NAME; }

// {"files": {path: {"id", "key"}}}, as save_index writes it.
bool fits_index(Json const& doc) {
  if (!doc.is_object()) return false;
  auto files = doc.find("files");
  if (files == doc.end()) return true;
  if (!files->is_object()) return false;
  for (auto const& [path, entry] : files->items()) {
    if (!entry.is_object()) return false;
    for (char const* key : {"id", "key"})
      if (auto it = entry.find(key); it != entry.end() && !it->is_string()) return false;
  }
  return true;
}

// path → {"id", "key"}: the video's id and the address key it was asked by.
// A damaged index is kept aside; the files it knew count as unknown ones.
Json load_index() {
  auto doc = settings::read_list_document(index_path(), fits_index);
  if (!doc) return Json::object();
  auto files = doc->find("files");
  return files == doc->end() ? Json::object() : std::move(*files);
}

void save_index(Json files) {
  // Names of files that are gone are forgotten.
  for (auto it = files.begin(); it != files.end();) {
    std::error_code ec;
    if (!fs::exists(path_from_utf8(it.key()), ec))
      it = files.erase(it);
    else
      ++it;
  }
  try {
    settings::create_owner_only_folder(index_path().parent_path());
    settings::write_file_atomic(index_path(),
                                Json{{"files", files}}.dump(1, ' ', false, Json::error_handler_t::replace),
                                settings::FileAccess::owner_only);
  } catch (...) {
    // Without the index a later job treats the file as one it knows nothing about.
  }
}

std::string text_at(Json const& files, std::string const& path, char const* key) {
  auto it = files.find(path);
  if (it == files.end() || !it->is_object() || !it->contains(key) || !(*it)[key].is_string()) return "";
  return (*it)[key].get<std::string>();
}

// One video: the same id, asked by the same address or by the id itself
// (every address of one YouTube video has its id as key). Generic ids come
// from the address's file name, so two addresses may share one.
bool same_video(Json const& files, std::string const& path, std::string const& id, std::string const& key) {
  std::string held = text_at(files, path, "id");
  std::string held_key = text_at(files, path, "key");
  return held == id && (held_key == key || held_key == id || key == id);
}

bool ends_with(std::string const& text, std::string const& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool starts_with(std::string const& text, std::string const& head) { return text.rfind(head, 0) == 0; }

bool is_partial(std::string const& name) {
  return ends_with(name, ".part") || ends_with(name, ".ytdl") || name.find(".part-Frag") != std::string::npos;
}

// The id as its copy stands in the name: with the name's forms, cut after
// at most ID_BYTES bytes, and a character cut in two dropped whole, as the
// template's cut drops it.
std::string id_in_name(std::string const& id) {
  std::string named = name_forms(id);
  if (named.size() <= ID_BYTES) return named;
  std::size_t end = ID_BYTES;
  while (end > 0 && (static_cast<unsigned char>(named[end]) & 0xC0) == 0x80) --end;
  return named.substr(0, end);
}

}  // namespace

std::optional<std::string> known_stem(Job const& job) {
  std::string key = video_key(job.url);
  fs::path folder = job.outdir();
  std::lock_guard<std::mutex> g(naming_mutex());
  Json files = load_index();
  for (auto const& [path, entry] : files.items()) {
    if (!entry.is_object() || text_at(files, path, "key") != key) continue;
    fs::path p = path_from_utf8(path);
    std::error_code ec;
    if (p.parent_path() == folder && fs::is_regular_file(p, ec)) return path_to_utf8(p.stem());
  }
  return std::nullopt;
}

std::string name_template(Job const& job) {
  auto stem = known_stem(job);
  return stem ? known_template(*stem) : output_template();
}

void settle_names(Job& job) {
  auto [ids, files] = job.locked([](Job const& j) { return std::make_pair(j.video_ids, j.files); });
  if (ids.empty()) return;
  std::string const key = video_key(job.url);
  std::map<std::string, std::string> moved;  // old path → the path that holds it now
  std::map<std::string, std::string> stems;  // working stem → plain stem
  bool existed = false;                      // a video was there already

  std::lock_guard<std::mutex> g(naming_mutex());
  Json index = load_index();
  for (auto const& [reported, id] : ids) {
    fs::path p = path_from_utf8(reported);
    fs::path folder = p.parent_path();
    std::string work = path_to_utf8(p.stem());
    std::string tail = " [" + id_in_name(id) + "]";
    std::error_code ec;
    bool video_there = fs::is_regular_file(p, ec) && has_video_ext(p) && !Job::is_intermediate(p);
    if (!ends_with(work, tail) || work.size() == tail.size()) {
      if (video_there) index[path_to_utf8(p)] = {{"id", id}, {"key", key}};
      continue;
    }
    std::string plain = work.substr(0, work.size() - tail.size());
    fs::path plain_video = folder / path_from_utf8(plain + path_to_utf8(p.extension()));
    bool known = index.contains(path_to_utf8(plain_video));
    bool plain_there = fs::exists(plain_video, ec);
    // Another video holds the plain name: this one keeps its id.
    if (plain_there && known && !same_video(index, path_to_utf8(plain_video), id, key)) {
      if (video_there) index[path_to_utf8(p)] = {{"id", id}, {"key", key}};
      continue;
    }
    bool wanted_video = job.wants().first;
    if (wanted_video && !video_there && !plain_there) continue;  // nothing finished: the partial stays for a retry
    // The plain name is free, or holds this very video (or one the index does
    // not know, which the title says is this one): the files take it.
    std::vector<fs::path> mine;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = path_to_utf8(it->path().filename());
      if (!starts_with(name, work + ".") || is_partial(name)) continue;
      std::error_code e2;
      if (it->is_regular_file(e2)) mine.push_back(it->path());
    }
    for (auto const& f : mine) {
      std::string rest = path_to_utf8(f.filename()).substr(work.size());
      fs::path target = folder / path_from_utf8(plain + rest);
      std::error_code e3;
      if (fs::exists(target, e3)) {
        fs::remove(f, e3);
        if (has_video_ext(f)) existed = true;
      } else {
        fs::rename(f, target, e3);
        if (e3) continue;
      }
      moved[path_to_utf8(f)] = path_to_utf8(target);
    }
    if (fs::exists(plain_video, ec)) index[path_to_utf8(plain_video)] = {{"id", id}, {"key", key}};
    moved[path_to_utf8(p)] = path_to_utf8(plain_video);
    stems[work] = plain;
  }
  save_index(index);
  if (moved.empty()) return;

  auto follow = [&](std::string const& path) {
    auto it = moved.find(path);
    return it == moved.end() ? path : it->second;
  };
  job.locked([&](Job& j) {
    std::vector<std::string> now;
    for (auto const& f : j.files) {
      std::string n = follow(f);
      if (std::find(now.begin(), now.end(), n) == now.end()) now.push_back(n);
    }
    j.files = std::move(now);
    std::vector<std::string> videos;
    for (auto const& v : j.video_paths) {
      std::string n = follow(v);
      if (std::find(videos.begin(), videos.end(), n) == videos.end()) videos.push_back(n);
    }
    j.video_paths = std::move(videos);
    j.video_path = follow(j.video_path);
    if (existed) j.skipped = true;
    // A title learned from a file name loses the id with it.
    if (auto it = stems.find(j.title); it != stems.end()) j.title = it->second;
    std::set<std::string> stems;
    for (auto const& s : j.sub_stems) {
      std::string n = s;
      for (auto const& [from, to] : moved)
        if (subtitles::base_stem(from) == s) n = subtitles::base_stem(to);
      stems.insert(n);
    }
    j.sub_stems = std::move(stems);
    std::map<std::string, std::string> renamed;
    for (auto const& [path, id] : j.video_ids) renamed[follow(path)] = id;
    j.video_ids = std::move(renamed);
  });
}

}  // namespace vellomi::jobs
