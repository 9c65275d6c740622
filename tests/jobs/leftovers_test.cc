// Partial files belong to their job: they stay while it is listed (a retry
// resumes them) and go when it leaves; temporary files of killed writes are
// swept at start. Real yt-dlp against a throttled local server.
#include <gtest/gtest.h>

#include "jobs/job_list.h"
#include "jobs/manager.h"
#include "jobs/work_folder.h"
#include "local_jobs.h"
#include "settings/config.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

struct Leftovers : testing::LocalJobs {
  // Each video is about 750 KB (3 s at 2000 kbit/s). Together with the throttle this leaves time
  // to act on a job after it passes the 50000 mark the tests wait for and before it completes.
  void SetUp() override {
    LocalJobs::SetUp();
    testing::Mp4Options big;
    big.seconds = 3;
    big.video_kbps = 2000;
    testing::make_mp4(www / "big.mp4", big);
    testing::make_mp4(www / "other.mp4", big);
    srv.throttle("/big.mp4", 40000);
    srv.throttle("/other.mp4", 40000);
  }

  // The folder's name is the prefix followed by the job's id, inside the output folder; the last
  // test spells such names out, as in ".vellomi-work-abc" for the id "abc".
  fs::path work(Job const& job) { return out / (std::string(WORK_PREFIX) + job.id); }

  // Returns a cancelled job that has left a partial file. Waiting for progress first makes sure
  // there is something on disk, and waiting again after the cancel lets the run end before a test
  // looks at the files.
  std::shared_ptr<Job> cancel_midway(Manager& m, std::string const& path) {
    auto job = m.add(srv.url(path), opts());
    // The count is read through locked() because the job's worker changes it meanwhile.
    EXPECT_TRUE(wait_for([&] { return job->locked([](Job& j) { return j.downloaded > 50000; }); }, 120));
    m.cancel(job->id);
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 60));
    return job;
  }
};

TEST_F(Leftovers, CancelledJobsPartialStaysUntilTheJobIsRemoved) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = cancel_midway(m, "/big.mp4");
  EXPECT_EQ(job->get_state(), JobState::canceled);
  // Partial files stay in the job's own folder, never beside the videos.
  EXPECT_TRUE(fs::exists(work(*job) / "big [big].mp4.part"));
  EXPECT_FALSE(fs::exists(out / "big [big].mp4.part"));
  // The mask keeps the nine permission bits and drops set-id and sticky bits, so the check is for
  // exactly 0700: the owner alone may enter.
  EXPECT_EQ(fs::status(work(*job)).permissions() & fs::perms::all, fs::perms::owner_all);
  m.remove(job->id);
  // There is no wait here: for a job that has already ended, remove() must have deleted the folder
  // by the time it returns.
  EXPECT_FALSE(fs::exists(work(*job)));
  EXPECT_FALSE(fs::exists(out / "big.mp4"));
}

TEST_F(Leftovers, ClearingAndTheEightyJobRuleTakeThePartialsWithThem) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto big = cancel_midway(m, "/big.mp4");
  ASSERT_TRUE(fs::exists(work(*big) / "big [big].mp4.part"));
  m.clear_finished();
  EXPECT_FALSE(fs::exists(work(*big)));

  // The list is empty again after the clearing, so this job is its oldest entry, and the 80 that
  // follow make 81.
  auto first = cancel_midway(m, "/other.mp4");
  ASSERT_TRUE(fs::exists(work(*first) / "other [other].mp4.part"));
  // 80 more finished jobs push the first one out.
  for (int i = 0; i < 80; ++i) {
    // These are not addresses, so the jobs end without a download. Each is waited for before the
    // next is added, so that they count as finished jobs.
    auto j = m.add("-not-an-address-" + std::to_string(i), opts());
    ASSERT_TRUE(wait_for([&] { return finished(*j); }, 60));
  }
  // The manager has forgotten the job, but the test's own pointer keeps it alive, so its id can
  // still be used to look for the folder.
  EXPECT_FALSE(m.get(first->id));
  EXPECT_FALSE(fs::exists(work(*first)));
}

// The old partial has the very name yt-dlp would use beside the videos. Its 1000 bytes must come
// through unchanged: neither resumed, overwritten nor deleted with the job.
TEST_F(Leftovers, APartialThatWasThereBeforeTheJobIsKept) {
  fs::create_directories(out);
  testing::write_file(out / "big [big].mp4.part", std::string(1000, 'x'));
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = cancel_midway(m, "/big.mp4");
  ASSERT_TRUE(fs::exists(out / "big [big].mp4.part"));
  m.remove(job->id);
  EXPECT_EQ(testing::read_file(out / "big [big].mp4.part"), std::string(1000, 'x'));
}

TEST_F(Leftovers, RemovingAWorkingJobTakesItsPartialOnceItHasEnded) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = m.add(srv.url("/big.mp4"), opts());
  ASSERT_TRUE(wait_for([&] { return job->locked([](Job& j) { return j.downloaded > 50000; }); }, 120));
  // Removed while still downloading, without a cancel first, so its files cannot simply go at once
  // as they do for an ended job.
  m.remove(job->id);
  ASSERT_TRUE(m.wait_idle(60));
  // The folder may disappear slightly after the manager reports idle, hence a wait instead of a
  // single check.
  EXPECT_TRUE(wait_for([&] { return !fs::exists(work(*job)); }, 30));
}

TEST_F(Leftovers, TemporaryFilesOfKilledWritesAreSweptAtStartInEveryFolderOfTheLastRuns) {
  fs::path other = box.root() / "earlier";
  fs::path elder = box.root() / "elder";
  fs::create_directories(box.data_dir());
  testing::write_file(box.data_dir() / "config.json.1a2b.vellomi-tmp", std::string(4096, 'c'));
  testing::write_file(other / "clip.mp4.x.vellomi-tmp", "half");
  testing::write_file(elder / "clip.mp4.y.vellomi-tmp", "half");
  testing::write_file(out / "kept.mp4.part", "not ours to judge");
  // Work folders: the listed job's stays for its retry, one of a job no
  // list holds goes, and a link at such a name goes without its target.
  testing::write_file(out / ".vellomi-work-abc" / "clip.mp4.part", "resumable");
  testing::write_file(out / ".vellomi-work-gone" / "clip.mp4.part", "orphan");
  testing::write_file(box.root() / "precious" / "a.txt", "keep");
  fs::create_directory_symlink(box.root() / "precious", out / ".vellomi-work-planted");
  // The record is already "done", so nothing is fetched from its address. Its outdir is the only
  // place where the list file names the output folder.
  Json job = {{"id", "abc"}, {"url", "http://127.0.0.1:9/x"}, {"state", "done"}, {"phase", "완료"},
              {"opts", {{"outdir", out.string()}}}};
  testing::write_file(out / "clip.mp4.z.vellomi-tmp", "half");
  // The three folders reach the sweep by different ways: "folders", "last_folders" and the job's
  // own outdir. The file must be written before the manager is built, because the sweep is checked
  // right after construction.
  testing::write_file(box.data_dir() / JOB_LIST_NAME,
                      Json{{"jobs", {job}}, {"folders", {other.string()}}, {"last_folders", {elder.string()}}}
                          .dump());
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  EXPECT_FALSE(fs::exists(box.data_dir() / "config.json.1a2b.vellomi-tmp"));
  EXPECT_FALSE(fs::exists(other / "clip.mp4.x.vellomi-tmp"));
  EXPECT_FALSE(fs::exists(elder / "clip.mp4.y.vellomi-tmp"));
  EXPECT_FALSE(fs::exists(out / "clip.mp4.z.vellomi-tmp"));
  EXPECT_TRUE(fs::exists(out / "kept.mp4.part"));
  EXPECT_TRUE(fs::exists(out / ".vellomi-work-abc" / "clip.mp4.part"));
  EXPECT_FALSE(fs::exists(out / ".vellomi-work-gone"));
  // symlink_status looks at the link itself, so even a link left dangling would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / ".vellomi-work-planted")));
  EXPECT_EQ(testing::read_file(box.root() / "precious" / "a.txt"), "keep");
  // The folders of the last run are the elder ones of the next.
  m.flush_list();
  Json kept = Json::parse(testing::read_file(box.data_dir() / JOB_LIST_NAME));
  // "folders" has moved into "last_folders" and the elder folder has dropped out, so a folder no
  // longer in use is remembered for a limited number of starts.
  EXPECT_EQ(kept["last_folders"], Json::array({other.string()}));
}

}  // namespace
}  // namespace vellomi::jobs
