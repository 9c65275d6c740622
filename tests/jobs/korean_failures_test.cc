// Failures a new user meets, with the real yt-dlp against local servers: each
// job ends with a Korean sentence as its error and the raw words as its detail.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "jobs/local_jobs.h"
#include "jobs/manager.h"
#include "support/local_server.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using vellomi::testing::finished;
using vellomi::testing::wait_for;

// A port on 127.0.0.1 that is bound but never listened on: every connection
// to it is refused, and no other program can take it meanwhile.
class RefusingPort {
 public:
  // The zeroed address leaves sin_port at 0, so the kernel picks a free port at bind and
  // getsockname reads back which one. If a step fails, port_ stays 0, which the test asserts
  // against before it uses the port.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  // Closing the socket gives the port back, so the object must outlive every job that should be
  // refused.
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, possibly after its number had been
  // reused.
  RefusingPort(RefusingPort const&) = delete;
  RefusingPort& operator=(RefusingPort const&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A tmpfs of `size` mounted on `where` while it lives.
class Mount {
 public:
  // A refused mount does not throw: ok_ stays false and the caller skips its test. The size goes
  // to tmpfs as a mount option, so "2200k" becomes "size=2200k".
  Mount(fs::path where, std::string const& size) : where_(std::move(where)) {
    fs::create_directories(where_);
    std::string data = "size=" + size;
    ok_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, data.c_str()) == 0;
  }
  // Only a mount made here is undone. MNT_DETACH takes it out of the tree even if something still
  // holds a file open on it, where a plain unmount would fail as busy.
  ~Mount() {
    if (ok_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  Mount(Mount const&) = delete;
  Mount& operator=(Mount const&) = delete;
  bool ok() const { return ok_; }

 private:
  fs::path where_;
  bool ok_ = false;
};

// The type is checked first because get<std::string>() throws on a null or a number; such a value
// simply counts as not containing the part.
bool has(Json const& text, std::string const& part) {
  return text.is_string() && text.get<std::string>().find(part) != std::string::npos;
}

struct KoreanFailures : vellomi::testing::LocalJobs {
  void SetUp() override {
    LocalJobs::SetUp();
    vellomi::testing::make_mp4(www / "clip.mp4");
    // The page offers one video with an empty subtitle list, so a "subs" job finds the video but
    // nothing to fetch for it.
    vellomi::testing::write_file(www / "nosubs.html",
                                 vellomi::testing::html_page("자막 없는 영상", {{"clip.mp4", "video/mp4", {}}}));
    vellomi::testing::write_file(www / "note.txt", "그냥 글입니다\n");
  }

  // Adds one job and waits up to 180 seconds for its end. A timeout is not fatal here: the
  // unfinished job's fields are returned, and the caller's own checks on them fail as well.
  Json run(Manager& m, std::string const& url, Json extra = Json::object()) {
    auto job = m.add(url, opts(std::move(extra)));
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 180)) << job->as_dict().dump(1);
    return job->as_dict();
  }
};

TEST_F(KoreanFailures, EachEndsWithAKoreanSentenceAndTheRawDetail) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  srv.force_status("/gone.mp4", 404);
  struct Case {
    std::string url;
    std::string mode;
    std::string error;   // the whole error: one Korean sentence
    std::string detail;  // a piece of what yt-dlp said
  };
  // The error is compared whole, so a changed word in a sentence must be changed here too, while
  // the detail needs only to contain its piece. For the text file that piece is an ordinary
  // progress line of yt-dlp, not an error message.
  Case const cases[] = {
      {srv.url("/gone.mp4"), "video",
       "그 주소에 페이지가 없습니다(404). 주소가 맞는지 확인해 주세요. 지워진 영상일 수도 있습니다.",
       "HTTP Error 404"},
      {"http://127.0.0.1:" + std::to_string(refusing.port()) + "/clip.mp4", "video",
       "주소의 서버가 연결을 받지 않습니다. 주소가 맞는지, 인터넷 연결이 되는지 확인한 뒤 [다시 시도]를 "
       "눌러 주세요.",
       "Connection refused"},
      {srv.url("/nosubs.html"), "subs",
       "이 영상에는 받을 수 있는 한국어·영어 자막이 없습니다. 영상이 필요하면 '영상'으로 받아 주세요.",
       "There are no subtitles for the requested languages"},
      {srv.url("/note.txt"), "subs",
       "영상이 있는 페이지가 아닙니다. 유튜브 영상·재생목록 주소가 맞는지 확인해 주세요.",
       "Downloading 1 format(s)"},
  };
  // Declared after the refusing port, the manager is destroyed before it, so the port stays taken
  // for as long as jobs can run.
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  for (auto const& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.url);
    Json d = run(m, c.url, {{"mode", c.mode}});
    EXPECT_EQ(d["state"], "error") << d.dump(1);
    EXPECT_EQ(d["phase"], "실패");
    EXPECT_EQ(d["error"], c.error) << d.dump(1);
    EXPECT_TRUE(has(d["detail"], c.detail)) << d.dump(1);
    // The name forms' own lines are no part of what went wrong.
    EXPECT_FALSE(has(d["detail"], "MetadataParser")) << d.dump(1);
    // A failed job still has a files member: an empty array, not null.
    EXPECT_EQ(d["files"], Json::array());
  }
}

// The numbers decide where it fails: 4 s at 3000 kbit/s is about 1.5 MB, and the 2200k disk holds
// about 2.25 MB. The download fits and leaves roughly 0.75 MB, too little for the second copy that
// the remux writes.
TEST_F(KoreanFailures, FullDiskDuringTheRemuxIsAFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  vellomi::testing::Mp4Options big;
  big.seconds = 4;
  big.video_kbps = 3000;  // about 1.5 MB: it fits once, not twice
  vellomi::testing::make_mp4(www / "big.mp4", big);
  // The subtitle gives the job something to embed, and embedding is what calls for the remux.
  vellomi::testing::write_simple_vtt(www / "ko.vtt", "안녕하세요");
  vellomi::testing::write_file(
      www / "lecture.html",
      vellomi::testing::html_page("강의", {{"big.mp4", "video/mp4", {{"ko", "ko.vtt"}}}}));
  fs::path folder = box.root() / "small";
  // Mounted before the manager exists and unmounted after it is gone, since locals are destroyed
  // in reverse order.
  Mount small(folder, "2200k");
  if (!small.ok()) GTEST_SKIP() << "tmpfs could not be mounted here";
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  Json d = run(m, srv.url("/lecture.html"),
               {{"outdir", folder.string()}, {"mode", "video_subs"}, {"embed_subs", true}});
  EXPECT_EQ(d["state"], "error") << d.dump(1);
  EXPECT_EQ(d["phase"], "실패");
  EXPECT_EQ(d["error"],
            "디스크가 가득 차 영상의 자막 넣기/빼기를 마치지 못했습니다(영상은 그 전 모습으로 남아 "
            "있습니다). 필요 없는 파일을 지우거나 [폴더 선택]으로 여유 공간이 있는 폴더를 고른 뒤 "
            "[다시 시도]를 눌러 주세요.")
      << d.dump(1);
  EXPECT_TRUE(has(d["detail"], "No space left on device")) << d.dump(1);
  // The failed remux has to show as the job's error, not as a warning on a job that ended well.
  EXPECT_EQ(d["warning"], "");
}

}  // namespace
}  // namespace vellomi::jobs

namespace vellomi::jobs {
namespace {

// A folder cannot be made below a regular file, and that holds for root too, so this failure needs
// no permission setup and no skip.
TEST_F(KoreanFailures, FolderThatCannotBeMadeIsSaidInKorean) {
  vellomi::testing::write_file(box.root() / "a-file", "x");
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  // The modes share one manager, and each must end with the same sentence. want_comments is true
  // only in the "comments" round.
  for (std::string mode : {"video", "subs", "comments"}) {
    SCOPED_TRACE(mode);
    Json d = run(m, srv.url("/clip.mp4"),
                 {{"outdir", (box.root() / "a-file" / "inside").string()}, {"mode", mode},
                  {"want_comments", mode == "comments"}});
    EXPECT_EQ(d["state"], "error") << d.dump(1);
    EXPECT_EQ(d["error"], "저장 폴더를 만들 수 없습니다. 다른 폴더를 선택해 주세요.") << d.dump(1);
    // This is the system's text for ENOTDIR alone, compared whole, so a path or prefix added to
    // the detail would fail here.
    EXPECT_EQ(d["detail"], "Not a directory") << d.dump(1);
  }
}

}  // namespace
}  // namespace vellomi::jobs
