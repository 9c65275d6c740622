#include "jobs/names.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/command_line.h"
#include "jobs/manager.h"
#include "jobs/work_folder.h"
#include "platform/process.h"
#include "platform/files.h"
#include "tools/child.h"
#include "tools/find_tool.h"
#include "settings/data_files.h"
#include "settings/files.h"
#include "settings/folders.h"
#include "settings/program_settings.h"
#include "subtitles/names.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;

fs::path index_path(settings::ProgramSettings const& settings) {
  return settings.folders().data_dir / NAME_INDEX_NAME;
}

// {"files": {path: {"id", "key", "identity"}}}, as save_index writes it
// (an index of an earlier version has no "identity").
bool fits_index(Json const& doc) {
  if (!doc.is_object()) return false;
  auto files = doc.find("files");
  if (files == doc.end()) return true;
  if (!files->is_object()) return false;
  for (auto const& [path, entry] : files->items()) {
    if (!entry.is_object()) return false;
    for (char const* key : {"id", "key", "identity"})
      if (auto it = entry.find(key); it != entry.end() && !it->is_string()) return false;
  }
  return true;
}

// path → {"id", "key", "identity"}: the video's id, the address key it was
// asked by and who it is (see video_identity).
// A damaged index is kept aside; the files it knew count as unknown ones.
Json load_index(settings::ProgramSettings const& settings) {
  auto doc = settings::read_list_document(index_path(settings), fits_index, settings.notices());
  if (!doc) return Json::object();
  auto files = doc->find("files");
  return files == doc->end() ? Json::object() : std::move(*files);
}

void save_index(settings::ProgramSettings const& settings, Json files) {
  // Names of files that are gone are forgotten.
  for (auto it = files.begin(); it != files.end();) {
    std::error_code ec;
    if (!fs::exists(path_from_utf8(it.key()), ec))
      it = files.erase(it);
    else
      ++it;
  }
  try {
    fs::path const file = index_path(settings);
    settings::create_owner_only_folder(file.parent_path());
    settings::write_file_atomic(file,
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

// Who an entry of the index is. An entry of an earlier version names a
// YouTube video by its id as its key; any other such entry is nobody known.
std::string held_identity(Json const& files, std::string const& path) {
  std::string identity = text_at(files, path, "identity");
  if (!identity.empty()) return identity;
  std::string id = text_at(files, path, "id");
  bool youtube_form = id.size() == 11 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
  if (youtube_form && text_at(files, path, "key") == id) return video_identity("Youtube", id, "");
  return "";
}

// One video: the index knows the file, and as this very one.
bool same_video(Json const& files, std::string const& path, std::string const& identity) {
  std::string held = held_identity(files, path);
  return !held.empty() && held == identity;
}

bool ends_with(std::string const& text, std::string const& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool starts_with(std::string const& text, std::string const& head) { return text.rfind(head, 0) == 0; }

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

std::string video_identity(std::string const& extractor_key, std::string const& id,
                           std::string const& page) {
  if (id.empty()) return "";
  // The generic extractor's ids are page names: its page tells two apart.
  bool generic = extractor_key.empty() || extractor_key == "Generic" || extractor_key == "HTML5MediaEmbed";
  return Json::array({extractor_key, id, generic ? page : std::string()}).dump();
}

std::string youtube_id_of(std::string const& url, std::string const& short_host) {
  std::string key = video_key(url, short_host);
  if (key.size() != 11 || key == trim(url)) return "";
  return key;
}

std::optional<fs::path> known_video(settings::ProgramSettings& settings, Job const& job) {
  // Known before any run only where the address itself says who it is.
  std::string yt = youtube_id_of(job.url, settings.services().youtube_short_host);
  if (yt.empty()) return std::nullopt;
  std::string const identity = video_identity("Youtube", yt, "");
  fs::path folder = job.outdir();
  std::lock_guard g(settings.naming_lock());  // one decision about a name at a time
  Json files = load_index(settings);
  for (auto const& [path, entry] : files.items()) {
    if (!entry.is_object() || held_identity(files, path) != identity) continue;
    fs::path p = path_from_utf8(path);
    if (p.parent_path() == folder && has_video_ext(p) && file_inside(p, folder)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> saved_video_of(settings::ProgramSettings& settings, std::string const& url,
                                       fs::path const& folder) {
  std::string const yt = youtube_id_of(url, settings.services().youtube_short_host);
  std::string const identity = yt.empty() ? "" : video_identity("Youtube", yt, "");
  std::lock_guard g(settings.naming_lock());  // one decision about a name at a time
  Json files = load_index(settings);
  for (auto const& [path, entry] : files.items()) {
    if (!entry.is_object()) continue;
    std::string const held = held_identity(files, path);
    if (held.empty()) continue;
    bool same = false;
    if (!identity.empty()) {
      same = held == identity;
    } else {
      Json who = parse_json_shallow(held);
      same = who.is_array() && who.size() == 3 && who[2].is_string() && who[2] == url;
    }
    if (!same) continue;
    fs::path p = path_from_utf8(path);
    if (p.parent_path() == folder && has_video_ext(p) && file_inside(p, folder)) return p;
  }
  return std::nullopt;
}

namespace {

// The index's files in `folder` by who they are, and whether any of them was
// asked for by this address (then the job is a re-run).
struct FolderFiles {
  std::map<std::string, fs::path> by_identity;
  bool asked_before = false;
};

FolderFiles folder_files(settings::ProgramSettings& settings, Job const& job) {
  FolderFiles found;
  std::string const key = video_key(job.url, settings.services().youtube_short_host);
  fs::path const folder = job.outdir();
  std::lock_guard g(settings.naming_lock());  // one decision about a name at a time
  Json files = load_index(settings);
  for (auto const& [path, entry] : files.items()) {
    fs::path p = path_from_utf8(path);
    if (!entry.is_object() || p.parent_path() != folder || !has_video_ext(p) || !file_inside(p, folder)) continue;
    std::string identity = held_identity(files, path);
    if (!identity.empty()) found.by_identity.emplace(identity, p);
    if (text_at(files, path, "key") == key) found.asked_before = true;
  }
  return found;
}

// yt-dlp's flat listing of the address: (position, identity) of each entry,
// or of the video itself when it is no playlist. Empty when it cannot tell.
std::vector<std::pair<long long, std::string>> listing(settings::Folders const& folders, Job& job) {
  std::vector<std::pair<long long, std::string>> entries;
  auto ytdlp = tools::ytdlp_path(folders);
  if (!ytdlp) return entries;
  platform::SpawnOptions options;
  options.argv = {path_to_utf8(*ytdlp), job.url, "--flat-playlist", "-J", "--ignore-config", "--no-warnings",
                  "--encoding", "utf-8"};
  if (!job.options().playlist_items.empty()) return entries;  // the user chose the entries
  options.env = tools::utf8_env(folders.user_bin);
  options.stdin_null = true;
  options.cwd = work_folder(job);
  std::shared_ptr<platform::ChildProcess> proc;
  try {
    proc = job.start_process(options);
  } catch (std::exception const&) {
    return entries;
  }
  if (!proc) return entries;
  auto got = proc->communicate(120);
  proc->wait_and_end_tree(5);
  if (!got.complete || got.out.size() > LISTING_CAP_BYTES) return entries;
  auto doc = read_json_document(got.out);
  if (!doc || !doc->is_object()) return entries;
  auto who = [](Json const& e) {
    std::string key = json_text(e, "extractor_key");
    if (key.empty()) key = json_text(e, "ie_key");
    return video_identity(key, json_text(e, "id"), json_text(e, "webpage_url"));
  };
  Json const& list = json_member(*doc, "entries");
  if (json_text(*doc, "_type") != "playlist" || !list.is_array()) {
    entries.emplace_back(0, who(*doc));
    return entries;
  }
  long long position = 0;
  for (auto const& e : list) {
    ++position;
    Json const& at = json_member(e, "playlist_index");
    entries.emplace_back(at.is_number_integer() ? at.get<long long>() : position, who(e));
  }
  return entries;
}

}  // namespace

Known known_before_run(settings::ProgramSettings& settings, Job& job) {
  Known known;
  // A part of a video, or its sound alone, is another file than the video
  // saved before.
  if (job.options().section_taken() || job.options().wants_audio()) return known;
  if (auto video = known_video(settings, job)) {
    known.files.push_back(*video);
    known.all = true;
    return known;
  }
  FolderFiles held = folder_files(settings, job);
  // Only a re-run of an address looks for what is there already.
  if (!held.asked_before) return known;
  auto entries = listing(settings.folders(), job);
  if (entries.empty()) return known;
  std::vector<std::string> missing;
  for (auto const& [position, identity] : entries) {
    auto it = identity.empty() ? held.by_identity.end() : held.by_identity.find(identity);
    if (it != held.by_identity.end())
      known.files.push_back(it->second);
    else if (position > 0)
      missing.push_back(std::to_string(position));
    else
      return {};  // the one video is not there
  }
  if (missing.empty()) {
    known.all = true;
  } else if (!known.files.empty()) {
    known.items = join(missing, ",");
  }
  return known;
}

fs::path place_for_video(settings::ProgramSettings& settings, Job const& job, fs::path const& made,
                         std::vector<std::string> const& stems, std::string const& rest, std::string const& id,
                         std::string const& identity) {
  fs::path const folder = job.outdir();
  std::lock_guard g(settings.naming_lock());  // one decision about a name at a time
  Json index = load_index(settings);
  std::optional<fs::path> took;
  for (auto const& stem : stems) {
    fs::path target = folder / path_from_utf8(stem + rest);
    std::string tkey = path_to_utf8(target);
    std::error_code ec;
    auto type = fs::symlink_status(target, ec).type();
    if (type == fs::file_type::not_found && platform::move_no_replace(made, target)) {
      took = target;
      break;
    }
    if (type == fs::file_type::regular && !identity.empty() && same_video(index, tkey, identity) &&
        settings::place_file(made, target)) {
      took = target;
      break;
    }
  }
  if (!took) took = move_out(made, folder, {stems.back()}, rest);
  index[path_to_utf8(*took)] = {
      {"id", id}, {"key", video_key(job.url, settings.services().youtube_short_host)}, {"identity", identity}};
  save_index(settings, index);
  return *took;
}

std::optional<std::string> known_stem(settings::ProgramSettings& settings, Job const& job) {
  auto video = known_video(settings, job);
  if (!video) return std::nullopt;
  return path_to_utf8(video->stem());
}

std::string name_template(Job const&) {
  // Every entry its own "{title} [{id}]"; names are settled after the run.
  return output_template();
}

namespace {

// One video's files in the work folder: those named "{work stem}.…".
struct Group {
  std::string id;
  std::string identity;
  std::string work;             // the stem yt-dlp wrote them under
  std::string video_ext;        // the extension its video has or would have
  std::vector<fs::path> files;  // in the work folder
};

bool is_free(fs::path const& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

}  // namespace

void settle_names(settings::ProgramSettings& settings, Job& job) {
  auto [ids, files] = job.locked([](Job const& j) { return std::make_pair(j.video_ids, j.files); });
  auto const identities = job.locked([](Job const& j) { return j.video_identities; });
  fs::path const folder = job.outdir();
  fs::path const work = work_folder(job);
  std::string const key = video_key(job.url, settings.services().youtube_short_host);
  std::map<std::string, std::string> moved;  // work path → the path that holds it now
  std::map<std::string, std::string> stems;  // working stem → the stem it took
  std::set<std::string> made;
  bool existed = false;  // a video was there already
  bool fresh = false;    // a video was saved anew

  // Every finished file in the work folder, in the group of its video.
  std::vector<Group> groups;
  std::vector<fs::path> loose;
  for (auto const& [reported, id] : ids) {
    fs::path p = path_from_utf8(reported);
    if (p.parent_path() != work) continue;
    std::string w = path_to_utf8(p.stem());
    if (std::any_of(groups.begin(), groups.end(), [&](Group const& g) { return g.work == w; })) continue;
    auto who = identities.find(reported);
    std::string identity = who == identities.end() ? "" : who->second;
    groups.push_back({id, identity, w, path_to_utf8(p.extension()), {}});
  }
  for (auto const& f : files) {
    fs::path p = path_from_utf8(f);
    if (p.parent_path() != work || !file_inside(p, work)) continue;
    std::string name = path_to_utf8(p.filename());
    Group* best = nullptr;
    for (auto& g : groups)
      if (starts_with(name, g.work + ".") && (!best || g.work.size() > best->work.size())) best = &g;
    if (best)
      best->files.push_back(p);
    else
      loose.push_back(p);
  }

  std::lock_guard g(settings.naming_lock());  // one decision about a name at a time
  Json index = load_index(settings);
  auto place = [&](fs::path const& from, fs::path const& to) {
    fs::path took = is_free(to) ? move_out(from, folder, {path_to_utf8(to.stem())}, path_to_utf8(to.extension()))
                                : move_over_or_beside(from, to);
    moved[path_to_utf8(from)] = path_to_utf8(took);
    made.insert(path_to_utf8(took));
    return took;
  };
  for (auto const& group : groups) {
    if (group.files.empty()) continue;
    std::string tail = " [" + id_in_name(group.id) + "]";
    std::vector<std::string> candidates;
    if (ends_with(group.work, tail) && group.work.size() > tail.size())
      candidates.push_back(group.work.substr(0, group.work.size() - tail.size()));
    candidates.push_back(group.work);
    // The first name that is free or that the index knows holds this very
    // video. A file it does not know stays that file's, whatever its title.
    std::string chosen;
    bool same = false;
    for (auto const& c : candidates) {
      fs::path video = folder / path_from_utf8(c + group.video_ext);
      std::string vkey = path_to_utf8(video);
      if (is_free(video)) {
        chosen = c;
        break;
      }
      std::error_code ec;
      bool regular = fs::symlink_status(video, ec).type() == fs::file_type::regular;
      if (regular && same_video(index, vkey, group.identity)) {
        chosen = c;
        same = true;
        break;
      }
    }
    if (chosen.empty()) chosen = group.work;
    stems[group.work] = chosen;
    std::optional<fs::path> kept_video;
    // The video first: where it lands names the rest of its files.
    std::vector<fs::path> ordered = group.files;
    std::stable_partition(ordered.begin(), ordered.end(), [](fs::path const& f) { return has_video_ext(f); });
    for (auto const& f : ordered) {
      std::string rest = path_to_utf8(f.filename()).substr(group.work.size());
      fs::path target = folder / path_from_utf8(chosen + rest);
      try {
        if (has_video_ext(f) && same && !is_free(target)) {
          // The same video is there already: the fresh copy goes.
          std::error_code ec;
          fs::remove(f, ec);
          existed = true;
          moved[path_to_utf8(f)] = path_to_utf8(target);
          kept_video = target;
        } else if (has_video_ext(f)) {
          kept_video = move_out(f, folder, {chosen}, rest);
          fresh = true;
          moved[path_to_utf8(f)] = path_to_utf8(*kept_video);
          made.insert(path_to_utf8(*kept_video));
          std::string took = path_to_utf8(kept_video->filename());
          chosen = took.substr(0, took.size() - rest.size());
          stems[group.work] = chosen;
        } else {
          place(f, target);
        }
      } catch (std::exception const&) {
        // Left in the work folder; the job's files say where it is.
      }
    }
    if (kept_video)
      index[path_to_utf8(*kept_video)] = {{"id", group.id}, {"key", key}, {"identity", group.identity}};
  }
  for (auto const& f : loose) {
    try {
      place(f, folder / f.filename());
    } catch (std::exception const&) {
    }
  }
  save_index(settings, index);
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
    // "Already there" only when every video of the run was.
    if (existed) j.skipped = true;
    if (fresh) j.skipped = false;
    j.made.insert(made.begin(), made.end());
    // A title learned from a file name loses the id with it.
    if (auto it = stems.find(j.title); it != stems.end()) j.title = it->second;
    std::set<std::string> subs;
    std::string const picked = j.options().picked_lang();
    for (auto const& s : j.sub_stems) {
      std::string n = s;
      for (auto const& [from, to] : moved)
        if (subtitles::base_stem(path_from_utf8(from), picked) == s) n = subtitles::base_stem(path_from_utf8(to), picked);
      subs.insert(n);
    }
    j.sub_stems = std::move(subs);
    std::map<std::string, std::string> renamed;
    for (auto const& [path, id] : j.video_ids) renamed[follow(path)] = id;
    j.video_ids = std::move(renamed);
    std::map<std::string, std::string> who;
    for (auto const& [path, identity] : j.video_identities) who[follow(path)] = identity;
    j.video_identities = std::move(who);
  });
}

}  // namespace vellomi::jobs
