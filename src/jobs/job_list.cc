#include "jobs/job_list.h"

#include "settings/files.h"
#include "settings/folders.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;

bool active(std::string const& state) { return state == "queued" || state == "running"; }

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

}  // namespace

fs::path default_job_list() { return settings::folders().data_dir / JOB_LIST_NAME; }

Json kept_options(Json const& opts) {
  Json kept = opts.is_object() ? opts : Json::object();
  kept.erase("yt_api_key");
  kept.erase("cookies");
  return kept;
}

Json stored_record(Job const& job) {
  Json opts = kept_options(job.options());
  return job.locked([&](Job const& j) {
    Json record = Json{
        {"id", j.id},
        {"url", j.url},
        {"opts", opts},
        {"created", j.created},
        {"state", j.state},
        {"phase", j.phase},
        {"title", j.title},
        {"percent", j.percent},
        {"downloaded", j.downloaded},
        {"total", j.total},
        {"item", j.item},
        {"items", j.items},
        {"files", j.files},
        {"error", j.error},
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
  Json opts = kept_options(member_or<Json>(record, "opts", Json::object()));
  auto job = std::make_shared<Job>(url, std::make_shared<Json const>(std::move(opts)));
  job->locked([&](Job& j) {
    j.id = id;
    j.created = member_or<double>(record, "created", j.created);
    j.state = member_or<std::string>(record, "state", "error");
    j.phase = member_or<std::string>(record, "phase", "");
    j.title = member_or<std::string>(record, "title", url);
    j.percent = member_or<double>(record, "percent", 0.0);
    j.downloaded = member_or<long long>(record, "downloaded", 0);
    j.total = member_or<long long>(record, "total", 0);
    j.item = member_or<long long>(record, "item", 0);
    j.items = member_or<long long>(record, "items", 0);
    j.files = text_list(record, "files");
    j.error = member_or<std::string>(record, "error", "");
    j.warning = member_or<std::string>(record, "warning", "");
    j.embedded = member_or<bool>(record, "embedded", false);
    j.recovered = text_list(record, "recovered");
    j.partials = text_list(record, "partials");
    // Set before the state is: an ended job keeps its own time. One that was
    // interrupted ends now, when it is read back as such.
    if (auto at = record.find("ended_at"); at != record.end() && at->is_number()) j.ended_at = at->get<double>();
    bool const known = j.state == "done" || j.state == "error" || j.state == "canceled";
    if (active(j.state) || !known) {
      j.state = "error";
      j.phase = INTERRUPTED_PHASE;
      j.error = INTERRUPTED_ERROR;
    }
  });
  return job;
}

StoredList load_job_list(fs::path const& file) {
  StoredList stored;
  auto bytes = settings::read_file_bytes(file);
  if (!bytes) return stored;
  Json list = Json::parse(*bytes, nullptr, false);
  if (!list.is_object()) return stored;
  stored.folders = text_list(list, "folders");
  stored.last_folders = text_list(list, "last_folders");
  auto it = list.find("jobs");
  if (it == list.end() || !it->is_array()) return stored;
  auto& jobs = stored.jobs;
  for (auto const& record : *it) {
    auto job = restored_job(record);
    if (!job) continue;
    bool repeated = false;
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
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    settings::write_file_atomic(file_, doc.dump(1, ' ', false, Json::error_handler_t::replace));
  } catch (...) {
    // The list is best effort: a full or read-only data folder never stops a job.
  }
}

void JobListWriter::run() {
  std::unique_lock<std::mutex> g(mutex_);
  for (;;) {
    cv_.wait(g, [&] { return stopping_ || asked_ > written_; });
    if (asked_ > written_) {
      auto target = asked_;
      g.unlock();
      write_now();
      g.lock();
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
