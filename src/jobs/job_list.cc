/*
 * Turns jobs into JSON records and back, and keeps the whole list in one file. Saving starts at
 * JobListWriter::changed(), which raises a counter; the writer's thread then asks the `records`
 * callback for the document and replaces the file. Loading checks the document's shape, then
 * rebuilds each job through restored_job(). Once stop() has set its flag, changed() is ignored, so
 * the last state worth keeping must be announced before it.
 */
#include "jobs/job_list.h"

#include <string_view>

#include "settings/data_files.h"
#include "settings/files.h"
#include "settings/folders.h"
#include "settings/notices.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;

// A missing member, or one whose value does not convert, gives the fallback: a stored null for
// "percent" fails as a double and becomes 0.0 in restored_job().
template <class T>
T member_or(Json const& record, char const* key, T fallback) {
  auto it = record.find(key);
  if (it == record.end()) return fallback;
  try {
    return it->get<T>();
  } catch (...) {
    return fallback;
  }
}

std::vector<std::string> text_list(Json const& record, char const* key) {
  std::vector<std::string> out;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return out;
  for (auto const& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool is_text_list(Json const& value) {
  if (!value.is_array()) return false;
  for (auto const& v : value)
    if (!v.is_string()) return false;
  return true;
}

enum class Kind { text, number, flag, texts, object };

// The members stored_record writes, with the kind each must have.
struct Member {
  std::string_view key;
  Kind kind;
};
// These are the members restored_job() reads; one added to the record needs its row here, or a
// wrong kind of it goes unnoticed by fits_job_list().
constexpr Member RECORD_MEMBERS[] = {
    {"id", Kind::text},          {"url", Kind::text},        {"opts", Kind::object},
    {"created", Kind::number},   {"state", Kind::text},      {"phase", Kind::text},
    {"title", Kind::text},       {"percent", Kind::number},  {"downloaded", Kind::number},
    {"total", Kind::number},     {"item", Kind::number},     {"items", Kind::number},
    {"files", Kind::texts},      {"error", Kind::text},      {"detail", Kind::text},
    {"warning", Kind::text},
    {"embedded", Kind::flag},    {"recovered", Kind::texts}, {"partials", Kind::texts},
    {"ended_at", Kind::number},
};

bool has_kind(Json const& value, Kind kind) {
  switch (kind) {
    case Kind::text: return value.is_string();
    case Kind::number: return value.is_number();
    case Kind::flag: return value.is_boolean();
    case Kind::texts: return is_text_list(value);
    case Kind::object: return value.is_object();
  }
  return false;
}

// A list this program could have written: a member of the wrong kind means
// the file is not what it says, and reading half of it would lose the rest
// at the next write. A null stands for a number that was not finite; members
// this version does not know are left alone.
bool fits_job_list(Json const& doc) {
  if (!doc.is_object()) return false;
  for (char const* key : {"folders", "last_folders"})
    if (auto it = doc.find(key); it != doc.end() && !is_text_list(*it)) return false;
  auto jobs = doc.find("jobs");
  if (jobs == doc.end()) return true;
  if (!jobs->is_array()) return false;
  for (auto const& record : *jobs) {
    if (!record.is_object()) return false;
    for (auto const& [key, kind] : RECORD_MEMBERS) {
      auto it = record.find(key);
      // "percent": null passes and later falls back to 0.0; "percent": "50" is text where a number
      // belongs and refuses the whole document.
      if (it != record.end() && !it->is_null() && !has_kind(*it, kind)) return false;
    }
  }
  return true;
}

}  // namespace

fs::path default_job_list(settings::Folders const& folders) { return folders.data_dir / JOB_LIST_NAME; }

// Works on its own copy, so the caller's options stay intact. The login browser and the cookie
// file are cleared too; Manager::retry() fills in all four again.
DownloadOptions kept_options(DownloadOptions opts) {
  opts.yt_api_key.clear();
  opts.cookies.clear();
  opts.login_browser.clear();
  opts.cookies_file.clear();
  return opts;
}

// Copied under one hold of the guard, so the record never mixes two moments of the job. The const
// job selects the reading overload of locked(), which takes no stamp. The options need no guard:
// they do not change after queuing.
Json stored_record(Job const& job) {
  Json opts = stored_options(job.options());
  return job.locked([&](Job const& j) {
    auto const parts = settings::split_notice(j.error);
    Json record = Json{
        {"id", j.id},
        {"url", j.url},
        {"opts", opts},
        {"created", j.created},
        {"state", std::string(state_text(j.state))},
        {"phase", j.phase},
        {"title", j.title},
        {"percent", j.percent},
        {"downloaded", j.downloaded},
        {"total", j.total},
        {"item", j.item},
        {"items", j.items},
        {"files", j.files},
        {"error", parts.head},
        {"detail", parts.detail},
        {"warning", j.warning},
        {"embedded", j.embedded},
        {"recovered", j.recovered},
        {"partials", j.partials},
    };
    if (j.ended_at) record["ended_at"] = *j.ended_at;
    return record;
  });
}

std::shared_ptr<Job> restored_job(Json const& record) {
  if (!record.is_object()) return nullptr;
  std::string id = member_or<std::string>(record, "id", "");
  std::string url = member_or<std::string>(record, "url", "");
  if (id.empty() || url.empty()) return nullptr;
  // Filtered on reading as well, so a key or cookie found in the file never reaches the job.
  auto opts = kept_options(read_options(member_or<Json>(record, "opts", Json::object())));
  auto job = std::make_shared<Job>(url, std::make_shared<DownloadOptions const>(std::move(opts)));
  job->locked([&](Job& j) {
    j.id = id;
    j.created = member_or<double>(record, "created", j.created);
    // A record without "state" reads as "error", an end state, and keeps its own phase and error.
    // An unfamiliar word such as "paused" gives no state and is handled below as interrupted.
    auto const state = state_from_text(member_or<std::string>(record, "state", "error"));
    j.phase = member_or<std::string>(record, "phase", "");
    j.title = member_or<std::string>(record, "title", url);
    j.percent = member_or<double>(record, "percent", 0.0);
    j.downloaded = member_or<long long>(record, "downloaded", 0);
    j.total = member_or<long long>(record, "total", 0);
    j.item = member_or<long long>(record, "item", 0);
    j.items = member_or<long long>(record, "items", 0);
    j.files = text_list(record, "files");
    j.error = settings::notice_of(member_or<std::string>(record, "error", ""),
                                  member_or<std::string>(record, "detail", ""));
    j.warning = member_or<std::string>(record, "warning", "");
    j.embedded = member_or<bool>(record, "embedded", false);
    j.recovered = text_list(record, "recovered");
    j.partials = text_list(record, "partials");
    // Set before the state is: an ended job keeps its own time. One that was
    // interrupted ends now, when it is read back as such.
    if (auto at = record.find("ended_at"); at != record.end() && at->is_number()) j.ended_at = at->get<double>();
    // A job that was queued or running when the program ended, or whose state
    // this program never writes, was interrupted.
    if (state && is_end_state(*state)) {
      j.state = *state;
    } else {
      j.state = JobState::error;
      j.phase = INTERRUPTED_PHASE;
      j.error = INTERRUPTED_ERROR;
    }
  });
  return job;
}

StoredList load_job_list(fs::path const& file, settings::ScreenNotices& notices) {
  StoredList stored;
  // A damaged file is kept aside before the writer can replace it.
  auto doc = settings::read_list_document(file, fits_job_list, notices);
  if (!doc) return stored;
  Json const& list = *doc;
  stored.folders = text_list(list, "folders");
  stored.last_folders = text_list(list, "last_folders");
  auto it = list.find("jobs");
  if (it == list.end() || !it->is_array()) return stored;
  auto& jobs = stored.jobs;
  for (auto const& record : *it) {
    auto job = restored_job(record);
    if (!job) continue;
    bool repeated = false;
    // The first record of an id wins: ids a, b, a give the jobs a and b. Manager::get() and
    // retry() stop at the first match, so a second one would be out of their reach.
    for (auto const& j : jobs) repeated = repeated || j->id == job->id;
    if (!repeated) jobs.push_back(std::move(job));
  }
  return stored;
}

JobListWriter::JobListWriter(fs::path file, std::function<Json()> records)
    : file_(std::move(file)), records_(std::move(records)) {
  thread_ = std::thread([this] { run(); });
}

JobListWriter::~JobListWriter() { stop(); }

void JobListWriter::changed() {
  std::lock_guard<std::mutex> g(mutex_);
  if (stopping_) return;
  ++asked_;
  cv_.notify_all();
}

void JobListWriter::flush() {
  std::unique_lock<std::mutex> g(mutex_);
  auto target = asked_;
  cv_.wait(g, [&] { return written_ >= target || done_; });
}

// The flag is set under the mutex, so run() cannot miss it between testing its condition and going
// to sleep. A second call finds nothing to join, which lets the destructor repeat it.
void JobListWriter::stop() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  cv_.notify_all();
}

void JobListWriter::write_now() {
  try {
    Json doc = records_();
    settings::create_owner_only_folder(file_.parent_path());
    // Invalid UTF-8 is replaced; the strict mode would throw and lose the whole write for one bad
    // title.
    settings::write_file_atomic(file_, doc.dump(1, ' ', false, Json::error_handler_t::replace),
                                settings::FileAccess::owner_only);
  } catch (...) {
    // The list is best effort: a full or read-only data folder never stops a job.
  }
}

// Pending requests are served before the stop flag is looked at, so the last change still gets its
// write.
void JobListWriter::run() {
  std::unique_lock<std::mutex> g(mutex_);
  for (;;) {
    cv_.wait(g, [&] { return stopping_ || asked_ > written_; });
    if (asked_ > written_) {
      // The target is fixed before the records are read. With asked_ at 3 and two more changes
      // during the write, written_ becomes 3, and 5 > 3 brings one more write covering both.
      auto target = asked_;
      // Released for the write: the callback takes the owner's locks, and callers of changed()
      // would otherwise wait for the disk.
      g.unlock();
      write_now();
      g.lock();
      // Counts as served even when write_now() swallowed a failure, so flush() returns; the next
      // change tries again.
      written_ = target;
      cv_.notify_all();
      continue;
    }
    if (stopping_) {
      done_ = true;
      cv_.notify_all();
      return;
    }
  }
}

}  // namespace vellomi::jobs
