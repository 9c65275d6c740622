// The subtitle steps as a job runs them: what each reads from the job and
// writes back (files, counts, notices, the embedded flag), with the real
// ffmpeg on media the test makes.
#include "jobs/file_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jobs/manager.h"
#include "jobs/routes.h"
#include "jobs/work_folder.h"
#include "settings/notices.h"
#include "subtitles/sub_fixtures.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

using namespace subtitles::test;
using subtitles::SubAction;
using vellomi::testing::make_mp4;
using vellomi::testing::Sandbox;
using vellomi::testing::wait_for;
using vellomi::testing::write_file;

// A job saving into the sandbox, where the tests put its files.
std::shared_ptr<Job> make_job(Sandbox const& box, std::string const& mode, bool embed = false) {
  // The job saves into the sandbox root, so files the tests put there lie inside the job's own
  // folder. drop_sidecars depends on that when it decides what it may delete.
  auto opts = jobs::shared_options(
      Json{{"mode", mode}, {"embed_subs", embed}, {"outdir", box.root().string()}});
  return std::make_shared<Job>("https://www.youtube.com/watch?v=abcdefghijk", opts);
}

// Parts with a set of video locks of the test's own and the sandbox's settings.
struct OwnLocks {
  // Declared before parts, which keeps a plain pointer to it. A copy of this struct would still
  // point at the original's locks, so pass it by reference.
  subtitles::VideoLocks locks;
  WorkParts parts;
  explicit OwnLocks(Sandbox& box) {
    parts.video_locks = &locks;
    // Borrowed from the sandbox, so the Sandbox must be declared before this object and outlive
    // it.
    parts.settings = &box.settings();
  }
};

// The Korean file is kept and the English one deleted. A deletion is counted in legacy_subs when
// the file is listed in adopted.
TEST(FileSteps, KeepOneSubWritesTheFilesAndCountsAdoptedDeletions) {
  Sandbox box;
  auto p = [&](char const* n) { return (box.root() / n).string(); };
  write_file(p("V.ko.srt"), "x");
  write_file(p("V.en.srt"), "x");
  auto job = make_job(box, "video");
  job->files = {p("V.ko.srt"), p("V.en.srt"), p("V.ko-orig.srt")};  // the last one is gone
  job->adopted = {p("V.en.srt")};
  keep_one_sub(*job);
  EXPECT_EQ(job->files, std::vector<std::string>{p("V.ko.srt")});
  // V.en.srt was adopted and deleted, which makes 1. V.ko-orig.srt leaves the list as well but
  // adds nothing.
  EXPECT_EQ(job->legacy_subs, 1);

  // Nothing dropped: the list stays as it is, vanished files included.
  auto lone = make_job(box, "video");
  lone->files = {p("V.ko.srt"), p("gone.mp4")};
  keep_one_sub(*lone);
  EXPECT_EQ(lone->files, (std::vector<std::string>{p("V.ko.srt"), p("gone.mp4")}));
  EXPECT_EQ(lone->legacy_subs, 0);
}

TEST(FileSteps, TidySubsUsesTheJobsStart) {
  Sandbox box;
  auto job = make_job(box, "subs");
  fs::path vtt = box.root() / "T.ko.vtt";
  fs::path srt = box.root() / "T.ko.srt";
  write_file(vtt, "WEBVTT\n");
  write_file(srt, "1\n");
  // Only the .vtt is listed. The step must find the .srt beside it, list that instead and delete
  // the .vtt; the vanished video drops out of the list.
  job->files = {vtt.string(), (box.root() / "gone.mp4").string()};
  tidy_subs(*job);
  EXPECT_EQ(job->files, std::vector<std::string>{srt.string()});
  EXPECT_FALSE(fs::exists(vtt));
}

TEST(FileSteps, MakeTextOnlyForJobsThatAskForSubtitles) {
  Sandbox box;
  fs::path srt = box.root() / "영상.ko.srt";
  write_file(srt, srt_cue(1, "00:00:00,000", "00:00:01,000", "말"));
  for (auto const& [mode, wants] : std::vector<std::pair<std::string, bool>>{
           {"video", false}, {"video_subs", true}, {"subs", true}}) {
    // Without this the text made for "video_subs" would still be there for "subs", and the
    // existence check would pass even if nothing was written.
    fs::remove(box.root() / "영상.txt");
    auto job = make_job(box, mode);
    // The missing subtitle must neither stop the text from being made nor leave the list.
    job->files = {srt.string(), (box.root() / "missing.ko.srt").string()};
    make_text(*job);
    make_text(*job);  // added once
    std::vector<std::string> expected = {srt.string(), (box.root() / "missing.ko.srt").string()};
    if (wants) expected.push_back((box.root() / "영상.txt").string());
    EXPECT_EQ(job->files, expected) << mode;
    EXPECT_EQ(fs::exists(box.root() / "영상.txt"), wants) << mode;
  }
}

// The parts of this test build on each other: tracks put into the videos by one job are what later
// jobs find, so the order of the blocks matters.
TEST(FileSteps, ApplySubChoiceWritesNoticesEmbeddedAndAction) {
  Sandbox box;
  OwnLocks own(box);
  fs::path v1 = box.root() / "One.mp4";
  fs::path v2 = box.root() / "Two.mp4";
  make_mp4(v1);
  make_mp4(v2);
  write_file(box.root() / "One.ko.srt", small_srt("하나"));

  auto job = make_job(box, "video_subs", true);
  // An earlier notice must stay in front of the new ones, not be replaced by them.
  job->warning = "앞선 알림";
  job->files = {v1.string(), v2.string(), (box.root() / "One.ko.srt").string()};
  // One.mp4 is listed twice but must be counted once: the notice below speaks of 1 out of 2
  // videos, not 2 out of 3.
  job->video_paths = {v1.string(), v2.string(), v1.string()};
  apply_sub_choice(*job, own.parts);
  // embedded means that every video got a subtitle. Two.mp4 has none, so it stays false although
  // sub_action reports that embedding took place.
  EXPECT_FALSE(job->embedded);
  EXPECT_EQ(job->sub_action, SubAction::embedded);
  EXPECT_EQ(job->warning,
            settings::join_notes({"앞선 알림", "영상 2개 중 1개에만 유튜브 자막을 넣었습니다.",
                                  "이 영상에는 유튜브 자막이 없어 자막 없이 저장했습니다."}));
  // Read back from the media file itself; the "ko" in the subtitle's file name has become the
  // track language "kor".
  EXPECT_EQ(sub_langs(v1), std::vector<std::string>{"kor"});
  EXPECT_EQ(sub_langs(v2), std::vector<std::string>{});

  // Every video got one: embedded, no notice.
  write_file(box.root() / "Two.en.srt", small_srt("two"));
  auto all = make_job(box, "video_subs", true);
  all->files = {(box.root() / "One.ko.srt").string(), (box.root() / "Two.en.srt").string()};
  all->video_paths = {v1.string(), v2.string()};
  apply_sub_choice(*all, own.parts);
  EXPECT_TRUE(all->embedded);
  EXPECT_EQ(all->warning, "");
  EXPECT_EQ(sub_langs(v2), std::vector<std::string>{"eng"});

  // Embedding off takes the tracks out.
  auto off = make_job(box, "video", false);
  // Two.mp4 still carries the English track from the block above, so there is something to take
  // out.
  off->video_paths = {v2.string()};
  apply_sub_choice(*off, own.parts);
  EXPECT_EQ(off->sub_action, SubAction::stripped);
  EXPECT_FALSE(off->embedded);
  EXPECT_EQ(sub_langs(v2), std::vector<std::string>{});

  // Not for a job without a video, a canceled one, or no reported video.
  auto subs_only = make_job(box, "subs", true);
  subs_only->video_paths = {v1.string()};
  apply_sub_choice(*subs_only, own.parts);
  auto canceled = make_job(box, "video", false);
  canceled->video_paths = {v1.string()};
  canceled->request_stop();
  apply_sub_choice(*canceled, own.parts);
  auto no_video = make_job(box, "video_subs", true);
  apply_sub_choice(*no_video, own.parts);
  // The canceled job had embedding off and would have stripped this track had it run, so the
  // surviving track shows that it did nothing.
  EXPECT_EQ(sub_langs(v1), std::vector<std::string>{"kor"});
  EXPECT_EQ(canceled->sub_action, SubAction::none);
  EXPECT_EQ(no_video->warning, "");
}

TEST(FileSteps, ApplySubChoiceWaitsOnThePartsLockAndStopsOnCancel) {
  Sandbox box;
  OwnLocks own(box);
  fs::path video = box.root() / "Busy.mp4";
  make_mp4(video);
  auto job = make_job(box, "video_subs", true);
  job->video_paths = {video.string()};
  // Held by the test before the job starts, so the step is sure to meet a busy video. The same
  // path must lead to the same lock for this to work.
  auto& lock = own.locks.lock_for(video);
  lock.lock();
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    apply_sub_choice(*job, own.parts);
    done = true;
  });
  // Seeing this phase shows that the other thread has reached the wait, so the stop below
  // interrupts a waiting step and not one yet to begin.
  EXPECT_TRUE(
      wait_for([&] { return job->get_phase() == "같은 영상을 정리하는 다른 작업을 기다리는 중"; }));
  job->request_stop();
  // The lock is still held here, so only the cancel can have ended the wait. The check is an
  // EXPECT so that a failure still reaches the unlock and the join; destroying a joinable thread
  // would end the whole test program.
  EXPECT_TRUE(wait_for([&] { return done.load(); }));
  lock.unlock();
  waiter.join();
  EXPECT_EQ(job->warning, "");
  EXPECT_FALSE(job->embedded);
}

TEST(FileSteps, DropSidecarsWritesTheNoticeAndSparesSubtitleJobs) {
  Sandbox box;
  auto p = [&](char const* n) { return (box.root() / n).string(); };
  for (char const* f : {"V.ko.srt", "V.mp4", "old.en.vtt"}) write_file(p(f), "x");
  // A folder that isn't empty can't be removed like a file, which makes this deletion fail without
  // relying on permissions.
  fs::create_directories(p("Stuck.ko.srt"));
  write_file(box.root() / "Stuck.ko.srt" / "inner", "x");

  auto job = make_job(box, "video_subs", false);
  job->warning = "앞선 알림";
  job->files = {p("V.ko.srt"), p("Stuck.ko.srt"), p("V.mp4"), p("old.en.vtt")};
  job->adopted = {p("old.en.vtt"), p("Stuck.ko.srt")};
  job->made = {p("V.ko.srt")};
  drop_sidecars(*job);
  // The file that couldn't be deleted stays listed, but now behind the video.
  EXPECT_EQ(job->files, (std::vector<std::string>{p("V.mp4"), p("Stuck.ko.srt")}));
  // Only old.en.vtt counts: V.ko.srt was made by the job, not adopted, and Stuck.ko.srt was
  // adopted but is still there.
  EXPECT_EQ(job->legacy_subs, 1);
  EXPECT_EQ(job->warning,
            settings::join_notes({"앞선 알림",
                                  "영상 옆의 자막 파일을 지우지 못했습니다 — 재생기가 자막을 덧씌울 수 "
                                  "있습니다. 다른 프로그램이 그 파일을 열고 있는지 확인해 주세요."}));

  // A job without a video keeps its subtitle files.
  write_file(p("S.ko.srt"), "x");
  auto subs = make_job(box, "subs");
  subs->files = {p("S.ko.srt")};
  drop_sidecars(*subs);
  EXPECT_EQ(subs->files, std::vector<std::string>{p("S.ko.srt")});
  EXPECT_TRUE(fs::exists(p("S.ko.srt")));

  // Only its own subtitles go: one it neither made nor took over, one
  // outside its folder and a link are left alone and leave its list.
  Sandbox elsewhere;
  write_file(p("Other.ko.srt"), "keep");
  write_file(elsewhere.root() / "Far.ko.srt", "keep");
  fs::create_symlink(elsewhere.root() / "Far.ko.srt", p("Link.ko.srt"));
  auto strict = make_job(box, "video");
  std::string const far = (elsewhere.root() / "Far.ko.srt").string();
  strict->files = {p("V.mp4"), p("Other.ko.srt"), far, p("Link.ko.srt")};
  // Both are claimed as made by the job, so the claim alone must not be enough: one lies outside
  // the folder, the other is a link. Other.ko.srt is spared because it is in neither list.
  strict->made = {far, p("Link.ko.srt")};
  drop_sidecars(*strict);
  EXPECT_EQ(strict->files, std::vector<std::string>{p("V.mp4")});
  EXPECT_EQ(testing::read_file(p("Other.ko.srt")), "keep");
  // Would also fail if the link had been followed and its target deleted.
  EXPECT_EQ(testing::read_file(far), "keep");
  EXPECT_TRUE(fs::is_symlink(p("Link.ko.srt")));
}

TEST(FileSteps, RemuxHooksAreTheJobs) {
  Sandbox box;
  auto job = make_job(box, "video_subs", true);
  // The hooks act on this job directly, so it must outlive them.
  auto hooks = remux_hooks(*job, 0.25);
  EXPECT_EQ(hooks.tmp_tag, job->id);
  // The temporary file goes in the job's own folder, never beside the video.
  EXPECT_EQ(hooks.work_dir, work_folder(*job));
  EXPECT_EQ(hooks.retry_wait, 0.25);
  hooks.on_phase("자막 넣는 중");
  EXPECT_EQ(job->get_phase(), "자막 넣는 중");
  EXPECT_FALSE(hooks.stop.stop_requested());

  platform::SpawnOptions o;
  o.argv = {"/usr/bin/ffmpeg", "-version"};
  o.stdin_null = true;
  o.out = platform::SpawnOptions::Out::Null;
  // Starting through the hook also records the process in the job, which is how a later cancel can
  // reach a running remux.
  auto p = hooks.start_child(o);
  // ASSERT, because the lines below dereference both pointers.
  ASSERT_TRUE(p);
  ASSERT_TRUE(job->child());
  EXPECT_EQ(job->child()->pid(), p->pid());  // the job's cancel finds it
  EXPECT_EQ(p->wait(), 0);

  job->request_stop();
  EXPECT_TRUE(hooks.stop.stop_requested());
  // After a stop the hook gives null instead of a process, so its callers must check before using
  // the result.
  EXPECT_EQ(hooks.start_child(o), nullptr);
  EXPECT_EQ(job->child()->pid(), p->pid());  // nothing new recorded
}

TEST(SubtextRoute, AsksTheManagersJobs) {
  Sandbox box;
  // No job is added, so the id below is well formed but unknown: the route answers 404 and the
  // lookup gives an empty result.
  Manager m(box.settings(), box.tool_cache(), 1);
  EXPECT_EQ(route_subtext(m, Json{{"id", "ffffffffffff"}}).status, 404);
  auto files = subtext_lookup(m)("ffffffffffff");
  EXPECT_FALSE(files);
}

}  // namespace
}  // namespace vellomi::jobs

namespace vellomi::jobs {
namespace {

TEST(FileSteps, SubChoiceNoticeHasAKoreanHead) {
  // A recognized system failure puts its explanation between the fixed head and the raw text.
  std::string bare = sub_choice_note("rename: [Errno 13] Permission denied: 'a.mp4'");
  EXPECT_EQ(bare,
            "자막 넣기/빼기를 하지 못했습니다. 저장 폴더에 쓸 수 없습니다(읽기 전용이거나 쓰기 권한이 "
            "없는 폴더). [폴더 선택]으로 쓸 수 있는 폴더를 고른 뒤 [다시 시도]를 눌러 "
            "주세요.\n\nrename: [Errno 13] Permission denied: 'a.mp4'");
  // An unrecognized failure gets only the fixed head, without the general unknown-error text.
  EXPECT_EQ(sub_choice_note("odd"), "자막 넣기/빼기를 하지 못했습니다.\n\nodd");
  // A Korean sentence already in the message is joined to the head with a colon, and the raw part
  // stays behind the blank line.
  EXPECT_EQ(sub_choice_note("자막을 넣지 못했습니다.\n\nraw"),
            "자막 넣기/빼기를 하지 못했습니다: 자막을 넣지 못했습니다.\n\nraw");
}

}  // namespace
}  // namespace vellomi::jobs
