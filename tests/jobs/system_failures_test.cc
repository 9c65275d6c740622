// Failures of the operating system reach the screen in Korean, and a full
// disk keeps no partial file: real yt-dlp against a local server, saving
// into small tmpfs mounts (root only; skipped otherwise).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include "jobs/manager.h"
#include "jobs/routes.h"
#include "local_jobs.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

// A tmpfs of `size` mounted on `where` while it lives.
class Mount {
 public:
  // The folder is created first because mount needs an existing directory to mount on. A failed
  // mount does not throw; it leaves ok() false, and the tests then skip.
  Mount(fs::path where, std::string const& size, bool read_only) : where_(std::move(where)) {
    fs::create_directories(where_);
    std::string data = "size=" + size;
    ok_ = ::mount("tmpfs", where_.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, data.c_str()) == 0;
  }
  // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree even while
  // something still has a file open there, where a plain unmount would fail as busy.
  ~Mount() {
    if (ok_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  Mount(Mount const&) = delete;
  Mount& operator=(Mount const&) = delete;
  bool ok() const { return ok_; }

 private:
  fs::path where_;
  bool ok_ = false;
};

// Keeps the text before the first blank line, so a test can compare the explanation without any
// details that follow it. Without a blank line, find gives npos and the whole text is returned.
std::string head_of(std::string const& text) { return text.substr(0, text.find("\n\n")); }

struct SystemFailures : testing::LocalJobs {
  std::shared_ptr<Job> run(Manager& m, std::string const& url, Json extra) {
    auto job = m.add(url, opts(std::move(extra)));
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 180));
    return job;
  }
};

TEST_F(SystemFailures, ReadOnlyFolderIsExplained) {
  // Root ignores permission bits, so a folder made unwritable by its mode would not stop the save;
  // a read-only mount refuses writes from root too.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  testing::make_mp4(www / "clip.mp4");
  fs::path folder = box.root() / "ro";
  Mount ro(folder, "1m", true);
  if (!ro.ok()) GTEST_SKIP() << "tmpfs could not be mounted here";
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run(m, srv.url("/clip.mp4"), {{"outdir", folder.string()}});
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error") << d.dump(1);
  EXPECT_EQ(head_of(d["error"]),
            "저장 폴더에 쓸 수 없습니다(읽기 전용이거나 쓰기 권한이 없는 폴더). [폴더 선택]으로 쓸 수 "
            "있는 폴더를 고른 뒤 [다시 시도]를 눌러 주세요.")
      << d.dump(1);
}

TEST_F(SystemFailures, FullDiskIsExplainedAndKeepsNoPartialFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  testing::Mp4Options big;
  big.seconds = 4;
  big.video_kbps = 3000;  // about 1.5 MB, more than the mount holds
  testing::make_mp4(www / "big.mp4", big);
  fs::path folder = box.root() / "small";
  Mount small(folder, "512k", false);
  if (!small.ok()) GTEST_SKIP() << "tmpfs could not be mounted here";
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto job = run(m, srv.url("/big.mp4"), {{"outdir", folder.string()}});
  Json d = job->as_dict();
  EXPECT_EQ(d["state"], "error") << d.dump(1);
  std::string head = head_of(d["error"]);
  // Either of two explanations passes: the first must match in full, the second only by its
  // opening sentence, as rfind at position 0 is a prefix test.
  EXPECT_TRUE(head == "디스크 공간이 부족합니다. 저장 폴더의 여유 공간을 확인하세요." ||
              head.rfind("디스크가 가득 찼습니다.", 0) == 0)
      << d.dump(1);
  std::vector<std::string> left;
  // Every entry counts, so a leftover under a temporary name fails the test as well as one under
  // the final name.
  for (auto const& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.size() << " " << (left.empty() ? "" : left[0]);
}

TEST_F(SystemFailures, AddressTooLongIsRefusedByTheRouteAndExplainedInAJob) {
  // The padding goes into the query, so the path still names clip.mp4. Its 204800 bytes exceed the
  // 128 KiB that Linux allows for a single program argument.
  std::string url = srv.url("/clip.mp4?") + std::string(200 * 1024, 'a');
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto r = route_download(m, {{"urls", {url}}, {"outdir", out.string()}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "주소가 너무 깁니다. 영상 주소만 복사해 다시 붙여 넣어 주세요.");
  // The refusal comes before any effect: no job is queued and no settings file is written.
  EXPECT_TRUE(m.snapshot().empty());
  EXPECT_FALSE(fs::exists(box.settings().folders().config_path));
  // Just under the limit is taken.
  std::string fits = srv.url("/clip.mp4?");
  // Fills the address to exactly MAX_URL_BYTES, so the limit itself is accepted; a 30-byte start
  // would get MAX_URL_BYTES - 30 letters.
  fits += std::string(MAX_URL_BYTES - fits.size(), 'a');
  testing::make_mp4(www / "clip.mp4");
  EXPECT_EQ(route_download(m, {{"urls", {fits}}, {"outdir", out.string()}}).status, 200);

  // Past the route (a job queued directly), the system's refusal is explained.
  auto job = run(m, url, {});
  Json d = job->as_dict();
  // Only the first 300 bytes are printed, as the error may repeat the huge address.
  EXPECT_EQ(d["state"], "error") << d["error"].get<std::string>().substr(0, 300);
  EXPECT_EQ(head_of(d["error"]), "주소가 너무 깁니다. 영상 주소만 복사해 다시 붙여 넣어 주세요.");
  // The job accepted by the route was never waited for, so it may still be running here.
  ASSERT_TRUE(m.wait_idle(180));
}

}  // namespace
}  // namespace vellomi::jobs
