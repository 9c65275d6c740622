// Embedding the kept subtitle as the single default track, or taking every
// track out, with the real ffmpeg on media the test makes.
#include "subtitles/remux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "settings/notices.h"
#include "sub_fixtures.h"
#include "support/media.h"

namespace vellomi::subtitles {
namespace {

using namespace test;
using vellomi::testing::make_mp4;
using vellomi::testing::Mp4Options;
using vellomi::testing::read_file;
using vellomi::testing::Sandbox;
using vellomi::testing::wait_for;
using vellomi::testing::write_file;

constexpr char KO_TITLE[] = "유튜브 자막 (한국어)";

// A video holding subtitle tracks in these languages ("" for none given).
void make_video(fs::path const& out, std::vector<std::string> const& langs) {
  fs::path base = out.parent_path() / ("base-" + out.filename().string());
  make_mp4(base);
  std::vector<std::string> a = {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-i",
                                base.string()};
  for (std::size_t i = 0; i < langs.size(); ++i) {
    fs::path srt = out.parent_path() / ("in" + std::to_string(i) + ".srt");
    write_file(srt, small_srt("트랙 " + std::to_string(i)));
    a.insert(a.end(), {"-i", srt.string()});
  }
  a.insert(a.end(), {"-map", "0"});
  for (std::size_t i = 0; i < langs.size(); ++i) a.insert(a.end(), {"-map", std::to_string(i + 1)});
  a.insert(a.end(), {"-c", "copy", "-c:s", "mov_text"});
  for (std::size_t i = 0; i < langs.size(); ++i)
    if (!langs[i].empty())
      a.insert(a.end(), {"-metadata:s:s:" + std::to_string(i), "language=" + langs[i]});
  a.push_back(out.string());
  ASSERT_EQ(run_tool(a), 0);
  fs::remove(base);
}

std::vector<std::string> non_sub_streams(fs::path const& file) {
  std::vector<std::string> out;
  for (auto const& s : vellomi::testing::probe_streams(file))
    if (!s.starts_with("subtitle:")) out.push_back(s);
  return out;
}

struct ApplyCase {
  char const* name;
  bool embed;
  std::vector<std::string> inside;  // tracks before
  std::vector<std::string> subs;    // subtitle files of the job, beside the video
  bool expect_inside;
  std::string expect_note;
  std::vector<std::string> after;  // tracks after
  std::string action;              // sub_action
  std::string title = "";          // title of the single track after, when checked
};

TEST(ApplyOne, Branches) {
  std::string const no_sub = "이 영상에는 유튜브 자막이 없어 자막 없이 저장했습니다.";
  std::string const better =
      "더 좋은 언어의 자막을 이번엔 받지 못해, 전에 넣어 둔 자막을 그대로 두었습니다.";
  ApplyCase const cases[] = {
      {"off, nothing inside: nothing done", false, {}, {"V.ko.srt"}, false, "", {}, ""},
      {"off, a track inside: taken out", false, {"kor"}, {}, false, "", {}, "뺌"},
      {"off, two tracks inside: both out",
       false,
       {"kor", "eng"},
       {"V.ko.srt"},
       false,
       "",
       {},
       "뺌"},
      {"on, Korean inside and Korean new: nothing to do",
       true,
       {"kor"},
       {"V.ko.srt"},
       true,
       "",
       {"kor"},
       ""},
      {"on, Korean inside and English new: kept",
       true,
       {"kor"},
       {"V.en.srt"},
       true,
       better,
       {"kor"},
       ""},
      {"on, English inside and Korean new: replaced",
       true,
       {"eng"},
       {"V.ko.srt"},
       true,
       "",
       {"kor"},
       "넣음",
       KO_TITLE},
      {"on, Korean and English inside: one Korean left",
       true,
       {"kor", "eng"},
       {"V.ko.srt"},
       true,
       "",
       {"kor"},
       "넣음",
       KO_TITLE},
      {"on, a track without language: replaced",
       true,
       {""},
       {"V.ko.srt"},
       true,
       "",
       {"kor"},
       "넣음",
       KO_TITLE},
      {"on, nothing inside, English new",
       true,
       {},
       {"V.en.srt"},
       true,
       "",
       {"eng"},
       "넣음",
       "유튜브 자막 (English)"},
      {"on, the best of the kept list is used",
       true,
       {},
       {"V.ko-orig.srt", "V.en.srt"},
       true,
       "",
       {"kor"},
       "넣음",
       KO_TITLE},
      {"on, no subtitle, a track inside stays", true, {"eng"}, {}, true, "", {"eng"}, ""},
      {"on, no subtitle, nothing inside", true, {}, {}, false, no_sub, {}, ""},
      {"on, another video's subtitle does not count",
       true,
       {},
       {"Other.ko.srt"},
       false,
       no_sub,
       {},
       ""},
      {"on, a user's own untagged subtitle does not count",
       true,
       {},
       {"V.srt"},
       false,
       no_sub,
       {},
       ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    fs::path video = box.root() / "V.mp4";
    make_video(video, c.inside);
    auto job = make_job("video", c.embed);
    for (auto const& s : c.subs) {
      write_file(box.root() / s, small_srt("새 자막"));
      job->files.push_back((box.root() / s).string());
    }
    job->files.push_back(video.string());
    auto const before = read_file(video);
    auto const others = non_sub_streams(video);

    auto [inside, note] = _apply_one(*job, video);
    EXPECT_EQ(inside, c.expect_inside);
    EXPECT_EQ(note, c.expect_note);
    EXPECT_EQ(job->sub_action, c.action);
    auto subs = probe_subs(video);
    std::vector<std::string> langs;
    for (auto const& s : subs) langs.push_back(s.language);
    std::vector<std::string> after = c.after;
    for (auto& l : after)
      if (l.empty()) l = "und";
    EXPECT_EQ(langs, after);
    // Every other stream is kept as it was.
    EXPECT_EQ(non_sub_streams(video), others);
    if (c.action.empty()) {
      EXPECT_EQ(read_file(video), before) << "the video was rewritten";
    }
    if (!std::string(c.title).empty()) {
      ASSERT_EQ(subs.size(), 1u);
      // MP4 keeps a track's name as its handler name.
      EXPECT_EQ(subs[0].handler, c.title);
      EXPECT_TRUE(subs[0].is_default);
      EXPECT_EQ(subs[0].codec, "mov_text");
    }
    // No temporary file is left beside the video.
    for (auto const& e : fs::directory_iterator(box.root()))
      EXPECT_FALSE(e.path().string().ends_with(".vellomi-tmp")) << e.path();
  }
}

TEST(ApplyOne, NotMp4AndAnnouncedSubtitles) {
  Sandbox box;
  fs::path webm = box.root() / "W.webm";
  make_mp4(box.root() / "W.mp4");
  fs::rename(box.root() / "W.mp4", webm);
  write_file(box.root() / "W.ko.srt", small_srt("자막"));
  auto job = make_job("video", true);
  job->files = {webm.string(), (box.root() / "W.ko.srt").string()};
  EXPECT_EQ(_apply_one(*job, webm),
            std::make_pair(false, std::string("MP4 가 아닌 영상이라 자막을 넣지 못했습니다.")));

  // yt-dlp said it was writing subtitles for this video, yet none is left.
  fs::path video = box.root() / "강의.mp4";
  make_mp4(video);
  auto announced = make_job("video", true);
  announced->files = {video.string()};
  announced->sub_stems = {"강의"};
  EXPECT_EQ(_apply_one(*announced, video).second,
            "유튜브 자막을 받지 못해 자막 없이 저장했습니다(유튜브 요청 제한일 수 있습니다 — 몇 분 "
            "뒤 같은 주소를 다시 받으면 영상은 그대로 두고 자막만 넣습니다).");
}

TEST(ApplyOne, FailuresLeaveTheVideoAsItWas) {
  Sandbox box;
  fs::path with_track = box.root() / "T.mp4";
  fs::path bare = box.root() / "B.mp4";
  make_video(with_track, {"eng"});
  make_mp4(bare);
  write_file(box.root() / "T.ko.srt", small_srt("자막"));
  write_file(box.root() / "B.ko.srt", small_srt("자막"));
  auto const before_track = read_file(with_track);
  auto const before_bare = read_file(bare);

  ToolPath tools(box, {"ffprobe"});  // streams can be listed, but there is no ffmpeg
  auto on = make_job("video", true);
  on->files = {(box.root() / "T.ko.srt").string(), (box.root() / "B.ko.srt").string()};
  EXPECT_EQ(_apply_one(*on, with_track),
            std::make_pair(true, std::string("새로 받은 자막으로 바꾸지 못해 전에 넣어 둔 자막을 "
                                             "그대로 두었습니다: ffmpeg 를 찾지 못했습니다")));
  EXPECT_EQ(_apply_one(*on, bare),
            std::make_pair(false, std::string("유튜브 자막을 영상에 넣지 못했습니다(자막 없는 "
                                              "영상으로 저장): ffmpeg 를 찾지 못했습니다")));
  auto off = make_job("video", false);
  EXPECT_EQ(_apply_one(*off, with_track),
            std::make_pair(true, std::string("영상 안의 자막을 빼지 못했습니다: ffmpeg 를 찾지 "
                                             "못했습니다")));
  EXPECT_EQ(read_file(with_track), before_track);
  EXPECT_EQ(read_file(bare), before_bare);

  Sandbox inner;
  ToolPath nothing(inner, {});  // the streams cannot be listed at all
  EXPECT_EQ(
      _apply_one(*off, with_track),
      std::make_pair(false, std::string("영상 안에 자막이 들어 있는지 확인하지 못했습니다.")));
  EXPECT_EQ(read_file(with_track), before_track);
}

TEST(Remux, SmallerResultIsDiscarded) {
  Sandbox box;
  fs::path base = box.root() / "base.mp4";
  fs::path video = box.root() / "big-subs.mp4";
  Mp4Options tiny;
  tiny.width = 64;
  tiny.height = 48;
  tiny.audio = false;
  make_mp4(base, tiny);
  // A subtitle track much larger than the picture: taking it out shrinks
  // the file below 90 %.
  std::string srt;
  for (int i = 0; i < 2000; ++i)
    srt += srt_cue(i + 1, "00:00:00,000", "00:00:00,900", std::string(120, 'x'));
  write_file(box.root() / "big.srt", srt);
  ASSERT_EQ(run_tool({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", base.string(), "-i",
                      (box.root() / "big.srt").string(), "-map", "0", "-map", "1", "-c", "copy",
                      "-c:s", "mov_text", video.string()}),
            0);
  auto const before = read_file(video);
  auto job = make_job("video", false);
  EXPECT_EQ(_remux(*job, video, {}, {"-map", "0", "-map", "-0:s", "-c", "copy"}, "자막 빼는 중"),
            "다시 싼 파일이 원본보다 작습니다(중단)");
  EXPECT_EQ(job->get_phase(), "자막 빼는 중");
  EXPECT_EQ(read_file(video), before);
  EXPECT_FALSE(fs::exists(box.root() / ("big-subs.mp4." + job->id + ".vellomi-tmp")));
}

TEST(Remux, FfmpegFailureGivesItsLastErrorLine) {
  Sandbox box;
  fs::path video = box.root() / "broken.mp4";
  write_file(video, "this is not a video");
  auto job = make_job("video", false);
  std::string reason =
      _remux(*job, video, {}, {"-map", "0", "-map", "-0:s", "-c", "copy"}, "자막 빼는 중");
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find('\n'), std::string::npos);
  EXPECT_EQ(reason.find("ffmpeg 가 끝까지"), std::string::npos) << reason;
  EXPECT_EQ(read_file(video), "this is not a video");
}

// The scripts stand for an ffmpeg that ends before doing anything and says
// nothing (as a Windows process that fails to initialise does): the real
// ffmpeg cannot be made to fail that way.
TEST(Remux, SilentEarlyFailureIsRunOnceMore) {
  Sandbox box;
  fs::path video = box.root() / "V.mp4";
  make_video(video, {"kor"});
  fs::path count = box.root() / "runs";
  ToolPath tools(box, {"ffprobe"});
  double const saved_wait = REMUX_RETRY_WAIT;
  REMUX_RETRY_WAIT = 0.05;

  tools.script("ffmpeg", "echo run >> '" + count.string() +
                             "'\n"
                             "[ $(wc -l < '" +
                             count.string() +
                             "') -eq 1 ] && exit 1\n"
                             "exec /usr/bin/ffmpeg \"$@\"\n");
  auto job = make_job("video", false);
  EXPECT_EQ(_remux(*job, video, {}, {"-map", "0", "-map", "-0:s", "-c", "copy"}, "자막 빼는 중"),
            "");
  EXPECT_EQ(read_file(count), "run\nrun\n");
  EXPECT_EQ(sub_langs(video), std::vector<std::string>{});

  fs::remove(count);
  tools.script("ffmpeg", "echo run >> '" + count.string() + "'\nexit 3\n");
  auto const before = read_file(video);
  EXPECT_EQ(_remux(*job, video, {}, {"-c", "copy"}, "자막 빼는 중"),
            "ffmpeg 가 끝까지 돌지 못했습니다(코드 3)");
  EXPECT_EQ(read_file(count), "run\nrun\n");
  EXPECT_EQ(read_file(video), before);

  // An error message means a real failure: no second run.
  fs::remove(count);
  tools.script("ffmpeg", "echo run >> '" + count.string() +
                             "'\necho 'first' >&2\necho 'Bad thing' >&2\n"
                             "echo '  ' >&2\nexit 1\n");
  EXPECT_EQ(_remux(*job, video, {}, {"-c", "copy"}, "자막 빼는 중"), "Bad thing");
  EXPECT_EQ(read_file(count), "run\n");
  REMUX_RETRY_WAIT = saved_wait;
}

TEST(Remux, KilledMidwayLeavesTheVideoByteIdentical) {
  Sandbox box;
  fs::path video = box.root() / "V.mp4";
  fs::path slow = box.root() / "long.mp4";
  make_video(video, {"eng"});
  Mp4Options minute;
  minute.seconds = 60.0;
  minute.width = 64;
  minute.height = 48;
  minute.audio = false;
  make_mp4(slow, minute);
  auto const before = read_file(video);
  auto job = make_job("video", true);
  fs::path tmp = box.root() / ("V.mp4." + job->id + ".vellomi-tmp");

  std::string reason = "not finished";
  std::thread worker([&] {
    // "-re" reads the second input at its own pace, so the remux writes its
    // output for a minute unless it is stopped.
    reason = _remux(*job, video, {"-re", "-i", slow.string()},
                    {"-map", "0", "-map", "1:v", "-c", "copy"}, "자막 넣는 중");
  });
  bool writing = wait_for(
      [&] {
        std::error_code ec;
        return fs::exists(tmp) && fs::file_size(tmp, ec) > 0;
      },
      60);
  // Cancel as the job list does: set the flag, then end the child's tree.
  job->canceled = true;
  if (auto p = job->child()) p->kill_tree();
  worker.join();
  EXPECT_TRUE(writing);
  EXPECT_EQ(reason, "취소됨");
  EXPECT_EQ(read_file(video), before);
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(RunFfmpeg, CanceledJobStartsNothing) {
  auto job = make_job("video", true);
  job->canceled = true;
  EXPECT_EQ(_run_ffmpeg(*job, {"/usr/bin/ffmpeg", "-version"}),
            std::make_pair(-1, std::string("canceled")));
  EXPECT_FALSE(job->child());
  auto fresh = make_job("video", true);
  auto [code, text] = _run_ffmpeg(*fresh, {"/nonexistent/ffmpeg"});
  EXPECT_EQ(code, -2);
  EXPECT_TRUE(text.starts_with("ffmpeg 를 실행하지 못했습니다 — ")) << text;
}

TEST(VideoLock, OneMutexPerFileWhateverTheSpelling) {
  Sandbox box;
  fs::create_directories(box.root() / "d");
  fs::path a = box.root() / "d" / "x.mp4";
  fs::path b = box.root() / "d" / "." / ".." / "d" / "x.mp4";
  EXPECT_EQ(&video_lock(a), &video_lock(b));
  EXPECT_NE(&video_lock(a), &video_lock(box.root() / "d" / "y.mp4"));
}

TEST(ApplySubChoice, CountNoteAndDistinctNotices) {
  Sandbox box;
  fs::path v1 = box.root() / "One.mp4";
  fs::path v2 = box.root() / "Two.mp4";
  make_mp4(v1);
  make_mp4(v2);
  write_file(box.root() / "One.ko.srt", small_srt("하나"));

  auto job = make_job("video", true);
  job->warning = "앞선 알림";
  job->files = {v1.string(), v2.string(), (box.root() / "One.ko.srt").string()};
  job->video_paths = {v1.string(), v2.string(), v1.string()};
  apply_sub_choice(*job);
  EXPECT_FALSE(job->embedded);
  EXPECT_EQ(job->warning,
            settings::join_notes({"앞선 알림", "영상 2개 중 1개에만 유튜브 자막을 넣었습니다.",
                                  "이 영상에는 유튜브 자막이 없어 자막 없이 저장했습니다."}));
  EXPECT_EQ(sub_langs(v1), std::vector<std::string>{"kor"});
  EXPECT_EQ(sub_langs(v2), std::vector<std::string>{});

  // The same notice for two videos is added once; none embedded, no count note.
  fs::path v3 = box.root() / "Three.mp4";
  make_mp4(v3);
  auto none = make_job("video", true);
  none->video_paths = {v2.string(), v3.string()};
  apply_sub_choice(*none);
  EXPECT_FALSE(none->embedded);
  EXPECT_EQ(none->warning, "이 영상에는 유튜브 자막이 없어 자막 없이 저장했습니다.");

  // Every video got one: embedded.
  write_file(box.root() / "Two.en.srt", small_srt("two"));
  auto all = make_job("video", true);
  all->files = {(box.root() / "One.ko.srt").string(), (box.root() / "Two.en.srt").string()};
  all->video_paths = {v1.string(), v2.string()};
  apply_sub_choice(*all);
  EXPECT_TRUE(all->embedded);
  EXPECT_EQ(all->warning, "");
  EXPECT_EQ(sub_langs(v2), std::vector<std::string>{"eng"});

  // Not for a job without a video, a canceled one, or no reported video.
  auto subs_only = make_job("subs", true);
  subs_only->video_paths = {v2.string()};
  apply_sub_choice(*subs_only);
  auto canceled = make_job("video", false);
  canceled->video_paths = {v2.string()};
  canceled->canceled = true;
  apply_sub_choice(*canceled);
  EXPECT_EQ(sub_langs(v2), std::vector<std::string>{"eng"});
  EXPECT_EQ(canceled->sub_action, "");
}

TEST(ApplySubChoice, SecondJobWaitsThenFindsTheTrack) {
  Sandbox box;
  fs::path video = box.root() / "Same.mp4";
  make_mp4(video);
  fs::path srt = box.root() / "Same.ko.srt";
  write_file(srt, small_srt("같은 영상"));
  auto first = make_job("video", true, "https://www.youtube.com/watch?v=aaaaaaaaaaa");
  auto second = make_job("video", true, "https://www.youtube.com/watch?v=bbbbbbbbbbb");
  for (auto* j : {first.get(), second.get()}) {
    j->files = {video.string(), srt.string()};
    j->video_paths = {video.string()};
  }

  // The first job holds the file's lock (reached through another spelling of
  // the path) while it embeds; the second must wait for it.
  auto& lock = video_lock(box.root() / "." / "Same.mp4");
  lock.lock();
  std::thread waiter([&] { apply_sub_choice(*second); });
  EXPECT_TRUE(wait_for(
      [&] { return second->get_phase() == "같은 영상을 정리하는 다른 작업을 기다리는 중"; }));
  auto [inside, note] = _apply_one(*first, video);
  EXPECT_TRUE(inside);
  EXPECT_EQ(first->sub_action, "넣음");
  auto const after_first = read_file(video);
  lock.unlock();
  waiter.join();

  EXPECT_TRUE(second->embedded);
  EXPECT_EQ(second->sub_action, "");  // found the track, did nothing twice
  EXPECT_EQ(second->warning, "");
  EXPECT_EQ(read_file(video), after_first);
}

TEST(ApplySubChoice, CancelWhileWaitingReturnsWithoutNotices) {
  Sandbox box;
  fs::path video = box.root() / "Busy.mp4";
  make_mp4(video);
  auto job = make_job("video", true);
  job->video_paths = {video.string()};
  auto& lock = video_lock(video);
  lock.lock();
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    apply_sub_choice(*job);
    done = true;
  });
  EXPECT_TRUE(
      wait_for([&] { return job->get_phase() == "같은 영상을 정리하는 다른 작업을 기다리는 중"; }));
  job->canceled = true;
  EXPECT_TRUE(wait_for([&] { return done.load(); }));
  lock.unlock();
  waiter.join();
  EXPECT_EQ(job->warning, "");
  EXPECT_FALSE(job->embedded);
}

TEST(DropSidecars, DeletesSubtitlesAndPutsVideosFirst) {
  Sandbox box;
  auto p = [&](char const* n) { return (box.root() / n).string(); };
  for (char const* f : {"V.ko.srt", "V.mp4", "V.txt", "W.ass", "old.en.vtt", "W.webm"})
    write_file(p(f), "x");
  // A folder under a subtitle's name cannot be deleted as a file.
  fs::create_directories(p("Stuck.ko.srt"));
  write_file(box.root() / "Stuck.ko.srt" / "inner", "x");

  auto job = make_job("video_subs", false);
  job->files = {p("V.ko.srt"), p("V.txt"),      p("Stuck.ko.srt"), p("V.mp4"),
                p("W.ass"),    p("old.en.vtt"), p("W.webm")};
  job->adopted = {p("old.en.vtt"), p("Stuck.ko.srt")};
  drop_sidecars(*job);
  EXPECT_EQ(job->files,
            (std::vector<std::string>{p("V.mp4"), p("W.webm"), p("V.txt"), p("Stuck.ko.srt")}));
  EXPECT_EQ(job->legacy_subs, 1);
  EXPECT_FALSE(fs::exists(p("V.ko.srt")));
  EXPECT_FALSE(fs::exists(p("W.ass")));
  EXPECT_TRUE(fs::exists(p("V.txt")));
  EXPECT_EQ(job->warning,
            "영상 옆의 자막 파일을 지우지 못했습니다 — 재생기가 자막을 덧씌울 수 있습니다. 다른 "
            "프로그램이 그 파일을 열고 있는지 확인해 주세요.");

  // A job without a video keeps its subtitle files.
  write_file(p("S.ko.srt"), "x");
  auto subs = make_job("subs");
  subs->files = {p("S.ko.srt")};
  drop_sidecars(*subs);
  EXPECT_EQ(subs->files, std::vector<std::string>{p("S.ko.srt")});
  EXPECT_TRUE(fs::exists(p("S.ko.srt")));
}

}  // namespace
}  // namespace vellomi::subtitles
