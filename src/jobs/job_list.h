#pragma once
// The job list kept in the data folder, so that a restart (or a crash) shows
// what was there: rewritten whole on every state or phase change, never on
// progress. Neither the API key nor the cookie choice is ever written.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.h"
#include "jobs/job.h"
#include "settings/folders.h"
#include "settings/notices.h"

namespace vellomi::jobs {

inline constexpr char JOB_LIST_NAME[] = "jobs.json";
inline constexpr char INTERRUPTED_PHASE[] = "중단됨";
inline constexpr char INTERRUPTED_ERROR[] =
    "프로그램이 끝나 받기가 중단됐습니다. [다시 시도]를 눌러 주세요.";

// {data folder}/jobs.json.
std::filesystem::path default_job_list(settings::Folders const& folders);

// Options as they are kept: everything but yt_api_key and cookies.
DownloadOptions kept_options(DownloadOptions opts);
// One job as the file holds it.
Json stored_record(Job const& job);
// A job from its stored record: a finished one as it was, one that was
// queued or running as "error" with the phase "중단됨". Null for a record
// without an id or an address.
std::shared_ptr<Job> restored_job(Json const& record);
struct StoredList {
  std::vector<std::shared_ptr<Job>> jobs;  // in list order
  // Download folders written to in the run that kept the list, and in the one before.
  std::vector<std::string> folders;
  std::vector<std::string> last_folders;
};
// The stored list (empty when the file is missing or unreadable; a damaged
// one is kept aside and `notices` says where).
StoredList load_job_list(std::filesystem::path const& file, settings::ScreenNotices& notices);

// Writes the list on its own thread whenever changed() was called since the
// last write; `records` gives the whole document. The thread is joined by stop() and
// by the destructor.
class JobListWriter {
 public:
  JobListWriter(std::filesystem::path file, std::function<Json()> records);
  ~JobListWriter();
  JobListWriter(JobListWriter const&) = delete;
  JobListWriter& operator=(JobListWriter const&) = delete;

  void changed();
  // Waits until every change asked for so far is written.
  void flush();
  // Writes what is pending and nothing after: at shutdown the jobs are
  // cancelled, and the file should keep them as they were running.
  void stop();

 private:
  void run();
  void write_now();
  std::filesystem::path file_;
  std::function<Json()> records_;
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned long long asked_ = 0;
  unsigned long long written_ = 0;
  bool stopping_ = false;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace vellomi::jobs
