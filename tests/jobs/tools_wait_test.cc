// A download started while the tools are being prepared waits with a phase
// that says so, and ends with the preparation's own error when it fails.
// The wait given to the jobs stands for the upkeep's preparation (its own
// tests run the real one against a local release server): it holds until
// the test lets it go, so the waiting job can be looked at.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "jobs/manager.h"
#include "jobs/pipeline.h"
#include "local_jobs.h"

namespace vellomi::jobs {
namespace {

using testing::finished;
using testing::wait_for;

struct ToolsWait : testing::LocalJobs {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool let_go = false;
  std::optional<std::string> result;

  WorkParts held_parts() {
    WorkParts p = parts();
    p.await_tools = [this](std::stop_token stop, std::function<void()> const& waiting) {
      waiting();
      std::unique_lock lock(mutex);
      if (!cv.wait(lock, stop, [&] { return let_go; })) return std::optional<std::string>();
      return result;
    };
    return p;
  }
  void go(std::optional<std::string> r) {
    {
      std::lock_guard lock(mutex);
      result = std::move(r);
      let_go = true;
    }
    cv.notify_all();
  }
};

TEST_F(ToolsWait, AJobWaitsForThePreparationAndEndsWithItsError) {
  Manager m(box.settings(), box.tool_cache(), 1, held_parts());
  auto job = m.add("https://www.youtube.com/watch?v=abcdefghijk", opts());
  ASSERT_TRUE(wait_for([&] { return job->as_dict()["phase"] == TOOLS_PREPARING_PHASE; }, 60)) << job->as_dict().dump(1);
  EXPECT_FALSE(finished(*job));
  std::string const error = "내려받은 엔진이 릴리스에 공개된 SHA-256 값과 일치하지 않아 아무것도 설치하지 않았습니다.";
  go(error);
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 60));
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error") << d.dump(1);
  EXPECT_NE(d["error"].get<std::string>().find(error), std::string::npos) << d.dump(1);
}

TEST_F(ToolsWait, ACanceledJobStopsWaiting) {
  Manager m(box.settings(), box.tool_cache(), 1, held_parts());
  auto job = m.add("https://www.youtube.com/watch?v=abcdefghijk", opts());
  ASSERT_TRUE(wait_for([&] { return job->as_dict()["phase"] == TOOLS_PREPARING_PHASE; }, 60));
  m.cancel(job->id);
  ASSERT_TRUE(wait_for([&] { return finished(*job); }, 60));
  EXPECT_EQ(job->as_dict()["state"], "canceled") << job->as_dict().dump(1);
  go("");
}

}  // namespace
}  // namespace vellomi::jobs
