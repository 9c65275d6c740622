#include "jobs/manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include <re2/re2.h>

#include "core/errors.h"
#include "core/text.h"
#include "jobs/explain.h"
#include "jobs/pipeline.h"
#include "platform/process.h"
#include "settings/cleanup.h"
#include "settings/config.h"
#include "settings/services.h"
#include "tools/child.h"

namespace vellomi::jobs {

struct Manager::Shared {
  Shared(int slots, WorkParts work_parts) : sem(slots), parts(std::move(work_parts)) {}
  std::counting_semaphore<> sem;
  WorkParts parts;
  std::mutex mu;
  std::condition_variable idle_cv;
  int running = 0;
};

namespace {

bool is_finished(std::string const& state) {
  return state == "done" || state == "error" || state == "canceled";
}

bool still_running(platform::ChildProcess& p) { return !p.try_wait().has_value(); }

// One look every half second at the job's cancel flag while another job of
// the same video holds the lock.
bool take_url_lock(Job& job, std::timed_mutex& m) {
  while (!m.try_lock_for(std::chrono::milliseconds(500))) {
    if (job.canceled) {
      job.set_state("canceled", "취소됨");
      return false;
    }
    job.set_phase("같은 영상의 앞 작업이 끝나기를 기다리는 중");
  }
  return true;
}

void run_job(Job& job, std::counting_semaphore<>& sem, WorkParts const& parts) {
  try {
    auto& m = url_lock(job.url);
    if (take_url_lock(job, m)) {
      std::unique_lock<std::timed_mutex> url_held(m, std::adopt_lock);
      sem.acquire();
      struct SlotGuard {
        std::counting_semaphore<>& s;
        ~SlotGuard() { s.release(); }
      } slot{sem};
      download_locked(job, parts);
    }
  } catch (...) {
    std::string failure = describe_current_failure();
    job.locked([&](Job& j) {
      j.state = "error";
      j.phase = "실패";
      if (j.error.empty()) j.error = humanize_error(failure);
    });
  }
  job.locked([](Job& j) {
    j.speed = 0.0;
    j.eta.reset();
    if (j.state == "queued" || j.state == "running") {
      if (j.canceled) {
        j.state = "canceled";
        j.phase = "취소됨";
      } else {
        j.state = "error";
        j.phase = "실패";
        if (j.error.empty()) j.error = "알 수 없는 이유로 끝났습니다. 다시 시도해 주세요.";
      }
    }
  });
}

void schedule_sweep() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(70));
    settings::sweep_ytdlp_temp();
  }).detach();
}

std::mutex& manager_init_mutex() {
  static std::mutex m;
  return m;
}
Manager* g_manager = nullptr;

}  // namespace

std::mutex& video_locks_guard() {
  static std::mutex m;
  return m;
}

std::string video_key(std::string const& url) {
  std::string host = RE2::QuoteMeta(settings::services().youtube_short_host);
  RE2 re("(?:[?&]v=|" + host + "/|/shorts/|/live/|/embed/)([A-Za-z0-9_-]{11})");
  std::string key;
  if (re.ok() && RE2::PartialMatch(url, re, &key)) return key;
  return trim(url);
}

std::timed_mutex& url_lock(std::string const& url) {
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> locks;
  std::string key = video_key(url);
  std::lock_guard<std::mutex> g(video_locks_guard());
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::timed_mutex>();
  return *slot;
}

int concurrency_slots(Json const& value) {
  double n = 2;
  if (value.is_number()) {
    n = value.get<double>();
  } else if (value.is_string()) {
    std::string s = trim(value.get<std::string>());
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (!s.empty() && end == s.c_str() + s.size()) n = static_cast<double>(v);
  }
  if (!std::isfinite(n)) return 2;
  if (n < 1) return 1;
  if (n > 1000000) return 1000000;
  return static_cast<int>(n);
}

Manager::Manager(int concurrency, WorkParts parts)
    : slots_(std::max(1, concurrency)), shared_(std::make_shared<Shared>(slots_, std::move(parts))) {}

Manager::~Manager() {
  shutdown_all();
  wait_idle(60.0);
}

std::shared_ptr<Job> Manager::add(std::string const& url, std::shared_ptr<Json const> opts) {
  auto job = std::make_shared<Job>(url, std::move(opts));
  {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back(job);
    if (jobs_.size() > MAX_JOBS) {
      std::size_t excess = jobs_.size() - MAX_JOBS;
      std::vector<std::shared_ptr<Job>> kept;
      for (auto& j : jobs_) {
        if (excess > 0 && is_finished(j->get_state())) {
          --excess;
          continue;
        }
        kept.push_back(j);
      }
      jobs_ = std::move(kept);
    }
  }
  auto shared = shared_;
  {
    std::lock_guard<std::mutex> g(shared->mu);
    ++shared->running;
  }
  std::thread([job, shared] {
    run_job(*job, shared->sem, shared->parts);
    std::lock_guard<std::mutex> g(shared->mu);
    --shared->running;
    shared->idle_cv.notify_all();
  }).detach();
  return job;
}

std::shared_ptr<Job> Manager::get(std::string const& id) const {
  std::lock_guard<std::mutex> g(lock_);
  for (auto const& j : jobs_)
    if (j->id == id) return j;
  return nullptr;
}

Json Manager::snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  Json list = Json::array();
  for (auto const& j : jobs_) list.push_back(j->as_dict());
  return list;
}

void Manager::cancel(std::string const& id) {
  auto job = get(id);
  if (!job) return;
  job->canceled = true;
  std::shared_ptr<platform::ChildProcess> proc;
  {
    std::lock_guard<std::mutex> l(job->lock);
    if (!job->proc) {
      job->locked([](Job& j) {
        if (j.state == "queued" || j.state == "running") {
          j.state = "canceled";
          j.phase = "취소됨";
        }
      });
    }
    proc = job->proc;
  }
  if (proc && still_running(*proc)) {
    tools::kill_tree(*proc);
    // A forced kill keeps yt-dlp from removing its unpack folder.
    schedule_sweep();
  }
}

void Manager::remove(std::string const& id) {
  cancel(id);
  std::lock_guard<std::mutex> g(lock_);
  jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                             [&](auto const& j) { return j->id == id; }),
              jobs_.end());
}

void Manager::clear_finished() {
  std::lock_guard<std::mutex> g(lock_);
  jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                             [](auto const& j) { return is_finished(j->get_state()); }),
              jobs_.end());
}

void Manager::shutdown_all() {
  std::vector<std::shared_ptr<Job>> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    all = jobs_;
  }
  std::vector<std::future<void>> kills;
  for (auto const& job : all) {
    job->canceled = true;
    auto proc = job->child();
    if (proc && still_running(*proc))
      kills.push_back(std::async(std::launch::async, [proc] { tools::kill_tree(*proc); }));
  }
  for (auto& k : kills) k.wait();
}

bool Manager::wait_idle(double seconds) {
  std::unique_lock<std::mutex> g(shared_->mu);
  return shared_->idle_cv.wait_for(g, std::chrono::duration<double>(seconds),
                                   [&] { return shared_->running == 0; });
}

void init_manager() {
  std::lock_guard<std::mutex> g(manager_init_mutex());
  if (g_manager) return;
  Json config = settings::load_config();
  Json value = config.is_object() && config.contains("concurrency") ? config["concurrency"]
                                                                    : Json(2);
  // Lives for the whole process: job threads may still run at exit.
  g_manager = new Manager(concurrency_slots(value));
}

Manager& manager() {
  if (!g_manager) init_manager();
  return *g_manager;
}

}  // namespace vellomi::jobs
