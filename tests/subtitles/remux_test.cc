// Embedding the kept subtitle as the single default track, or taking every
// track out, with the real ffmpeg on media the test makes.
#include "subtitles/remux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "settings/notices.h"
#include "sub_fixtures.h"
#include "support/media.h"
#include "support/stand_in.h"

namespace vellomi::subtitles {
namespace {

using namespace test;
using vellomi::testing::make_mp4;
using vellomi::testing::Mp4Options;
using vellomi::testing::read_file;
using vellomi::testing::Sandbox;
using vellomi::testing::wait_for;
using vellomi::testing::write_file;

// The title expected on an embedded Korean track. The brackets hold the language's own name; a
// language without one gets the same title with no brackets, as the "sw" case below shows.
constexpr char KO_TITLE[] = "유튜브 자막 (한국어)";

// A video holding subtitle tracks in these languages ("" for none given).
void make_video(fs::path const& out, std::vector<std::string> const& langs) {
  // The picture and sound are made first under a "base-" name in the same folder, then copied into
  // the final file together with the subtitles. The base is removed at the end, so the tests find
  // just the finished video.
  fs::path base = out.parent_path() / ("base-" + out.filename().string());
  make_mp4(base);
  // The full path keeps this helper independent of PATH, which some tests narrow to hide ffmpeg
  // from the code they check.
  std::vector<std::string> a = {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-i",
                                base.string()};
  // The base is input 0, so subtitle file i becomes input i + 1. For {"kor", "eng"} the maps are
  // 0, 1 and 2, and the languages go to subtitle streams 0 and 1.
  for (std::size_t i = 0; i < langs.size(); ++i) {
    fs::path srt = out.parent_path() / ("in" + std::to_string(i) + ".srt");
    write_file(srt, small_srt("트랙 " + std::to_string(i)));
    a.insert(a.end(), {"-i", srt.string()});
  }
  a.insert(a.end(), {"-map", "0"});
  for (std::size_t i = 0; i < langs.size(); ++i) a.insert(a.end(), {"-map", std::to_string(i + 1)});
  // The order matters: ffmpeg takes the last option that matches a stream, so mov_text overrides
  // the copy for subtitles alone. SRT text cannot be copied into an MP4 as it is.
  a.insert(a.end(), {"-c", "copy", "-c:s", "mov_text"});
  // An empty language gets no metadata option, which is how the case of a track without a language
  // is made.
  for (std::size_t i = 0; i < langs.size(); ++i)
    if (!langs[i].empty())
      a.insert(a.end(), {"-metadata:s:s:" + std::to_string(i), "language=" + langs[i]});
  a.push_back(out.string());
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(run_tool(a), 0);
  fs::remove(base);
}

// Lists the streams that are not subtitles. Taken before and after a remux, the two lists must be
// equal, which shows that picture and sound were neither dropped nor doubled.
std::vector<std::string> non_sub_streams(fs::path const& file) {
  std::vector<std::string> out;
  for (auto const& s : vellomi::testing::probe_streams(file))
    if (!s.starts_with("subtitle:")) out.push_back(s);
  return out;
}

// (a track is inside afterwards, the notice or "").
std::pair<bool, std::string> outcome(ApplyResult const& r) { return {r.inside, r.note.value_or("")}; }

// One row drives a whole run: it says what the video holds, which files lie beside it, and what
// must be true afterwards. The last two fields have defaults, so rows that need neither leave them
// out.
struct ApplyCase {
  char const* name;
  bool embed;
  std::vector<std::string> inside;  // tracks before
  std::vector<std::string> subs;    // subtitle files of the job, beside the video
  bool expect_inside;
  std::string expect_note;
  std::vector<std::string> after;  // tracks after
  SubAction action;                // what was done to the tracks
  std::string title = "";          // title of the single track after, when checked
  std::string picked = "";         // the language the user picked
};

// With embedding off, any track is taken out. With it on, the best matching subtitle file is
// weighed against the tracks inside: a single track of that language is left alone, a better
// language replaces what is there, and a worse one changes nothing but adds a notice.
TEST(ApplyOne, Branches) {
  std::string const no_sub = "이 영상에는 유튜브 자막이 없어 자막 없이 저장했습니다.";
  std::string const better =
      "더 좋은 언어의 자막을 이번엔 받지 못해, 전에 넣어 둔 자막을 그대로 두었습니다.";
  // Two rows are easy to misread. Korean and English inside with a new Korean file is still
  // rewritten, because just one track may remain. A picked Japanese file replaces a Korean track,
  // because the pick outranks the default order.
  ApplyCase const cases[] = {
      {"off, nothing inside: nothing done", false, {}, {"V.ko.srt"}, false, "", {}, SubAction::none},
      {"off, a track inside: taken out", false, {"kor"}, {}, false, "", {}, SubAction::stripped},
      {"off, two tracks inside: both out",
       false,
       {"kor", "eng"},
       {"V.ko.srt"},
       false,
       "",
       {},
       SubAction::stripped},
      {"on, Korean inside and Korean new: nothing to do",
       true,
       {"kor"},
       {"V.ko.srt"},
       true,
       "",
       {"kor"},
       SubAction::none},
      {"on, Korean inside and English new: kept",
       true,
       {"kor"},
       {"V.en.srt"},
       true,
       better,
       {"kor"},
       SubAction::none},
      {"on, English inside and Korean new: replaced",
       true,
       {"eng"},
       {"V.ko.srt"},
       true,
       "",
       {"kor"},
       SubAction::embedded,
       KO_TITLE},
      {"on, Korean and English inside: one Korean left",
       true,
       {"kor", "eng"},
       {"V.ko.srt"},
       true,
       "",
       {"kor"},
       SubAction::embedded,
       KO_TITLE},
      {"on, a track without language: replaced",
       true,
       {""},
       {"V.ko.srt"},
       true,
       "",
       {"kor"},
       SubAction::embedded,
       KO_TITLE},
      {"on, nothing inside, English new",
       true,
       {},
       {"V.en.srt"},
       true,
       "",
       {"eng"},
       SubAction::embedded,
       "유튜브 자막 (English)"},
      {"on, the best of the kept list is used",
       true,
       {},
       {"V.ko-orig.srt", "V.en.srt"},
       true,
       "",
       {"kor"},
       SubAction::embedded,
       KO_TITLE},
      {"on, no subtitle, a track inside stays", true, {"eng"}, {}, true, "", {"eng"}, SubAction::none},
      {"on, no subtitle, nothing inside", true, {}, {}, false, no_sub, {}, SubAction::none},
      {"on, another video's subtitle does not count",
       true,
       {},
       {"Other.ko.srt"},
       false,
       no_sub,
       {},
       SubAction::none},
      {"on, a picked language replaces a Korean track",
       true,
       {"kor"},
       {"V.ja.srt"},
       true,
       "",
       {"jpn"},
       SubAction::embedded,
       "유튜브 자막 (日本語)",
       "ja"},
      {"on, the picked language already the one track: nothing to do",
       true,
       {"jpn"},
       {"V.ja.srt"},
       true,
       "",
       {"jpn"},
       SubAction::none,
       "",
       "ja"},
      {"on, a picked language without its own name",
       true,
       {},
       {"V.sw.srt"},
       true,
       "",
       {"und"},
       SubAction::embedded,
       "유튜브 자막",
       "sw"},
      {"on, a user's own untagged subtitle does not count",
       true,
       {},
       {"V.srt"},
       false,
       no_sub,
       {},
       SubAction::none},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh folder, so a subtitle left by one row cannot be found by the next.
    Sandbox box;
    fs::path video = box.root() / "V.mp4";
    make_video(video, c.inside);
    SubChoice choice{c.embed};
    choice.picked = c.picked;
    // Each file is both written to disk and put on the job's list. "Other.ko.srt" is therefore
    // known to the job and must be passed over because its stem is not that of V.mp4.
    for (auto const& s : c.subs) {
      write_file(box.root() / s, small_srt("새 자막"));
      choice.files.push_back((box.root() / s).string());
    }
    choice.files.push_back(video.string());
    // Both snapshots must be taken before apply_one, which may replace the video under the same
    // name.
    auto const before = read_file(video);
    auto const others = non_sub_streams(video);

    // The owner plays the part of the job. Its hooks are how the subtitle code reports its phase,
    // registers its child process and learns of a cancellation.
    Owner owner;
    auto r = apply_one(box.settings().folders(), video, choice, owner.hooks());
    EXPECT_EQ(r.inside, c.expect_inside);
    EXPECT_EQ(r.note.value_or(""), c.expect_note);
    EXPECT_EQ(r.action, c.action);
    auto subs = probe_subs(video);
    std::vector<std::string> langs;
    for (auto const& s : subs) langs.push_back(s.language);
    std::vector<std::string> after = c.after;
    for (auto& l : after)
      if (l.empty()) l = "und";
    EXPECT_EQ(langs, after);
    // Every other stream is kept as it was.
    EXPECT_EQ(non_sub_streams(video), others);
    // Equal bytes prove more than an equal track list: a remux that put the same track back would
    // also pass the language check above.
    if (c.action == SubAction::none) {
      EXPECT_EQ(read_file(video), before) << "the video was rewritten";
    }
    if (!std::string(c.title).empty()) {
      // This must be an ASSERT, since the lines after it read the first element.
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

// A video as the real yt-dlp leaves it with its metadata, chapters and
// thumbnail embedded. Putting a subtitle in and taking it out again keeps all
// three, and the chapter list's own track is not doubled by each remux.
TEST(ApplyOne, TagsChaptersAndCoverSurviveEveryRemux) {
  Sandbox box;
  fs::path video = box.root() / "V.mp4";
  vellomi::testing::StandInVideo stand_in;
  // The second title holds "=", ";" and "#", which have a meaning in ffmpeg's metadata text
  // format. It would come back damaged if chapters passed through such text unescaped.
  stand_in.chapters = {{0, 2, "처음"}, {2, 4, "끝 = 마지막; #2"}};
  vellomi::testing::Mp4Options media;
  media.seconds = 4;
  vellomi::testing::make_tagged_mp4(video, stand_in, media);
  std::map<std::string, std::string> const tags = {{"title", stand_in.title},
                                                   {"artist", stand_in.uploader},
                                                   {"date", stand_in.upload_date},
                                                   {"description", stand_in.description},
                                                   {"comment", stand_in.webpage_url()}};
  struct {
    std::map<std::string, std::string> const& tags;
    std::vector<vellomi::testing::Chapter> const& chapters;
  } const meta{tags, stand_in.chapters};
  // The starting file is checked first, so that something missing later can be blamed on the remux
  // and not on the way the video was made.
  auto const before = vellomi::testing::probe_facts(video);
  for (auto const& [key, value] : tags) EXPECT_EQ(before.tags.count(key) ? before.tags.at(key) : "", value) << key;
  ASSERT_TRUE(before.cover);
  ASSERT_EQ(before.chapters.size(), 2u);

  fs::path sub = box.root() / "V.ko.srt";
  write_file(sub, small_srt("자막"));
  Owner owner;
  // Compares the video as it is now with the values it was made from, not with the previous step.
  // Chapter times may differ by 0.01 seconds, which leaves room for rounding. A failed ASSERT ends
  // this lambda while the test goes on.
  auto check = [&](char const* step) {
    SCOPED_TRACE(step);
    auto const after = vellomi::testing::probe_facts(video);
    for (auto const& [key, value] : meta.tags) {
      auto it = after.tags.find(key);
      EXPECT_EQ(it == after.tags.end() ? "(none)" : it->second, value) << key;
    }
    ASSERT_EQ(after.chapters.size(), meta.chapters.size());
    for (std::size_t i = 0; i < meta.chapters.size(); ++i) {
      EXPECT_EQ(after.chapters[i].title, meta.chapters[i].title);
      EXPECT_NEAR(after.chapters[i].start, meta.chapters[i].start, 0.01);
      EXPECT_NEAR(after.chapters[i].end, meta.chapters[i].end, 0.01);
    }
    EXPECT_TRUE(after.cover);
    std::vector<std::string> kept;
    for (auto const& st : after.streams)
      if (!st.starts_with("subtitle:")) kept.push_back(st);
    // The starting video has no subtitle track, so its full stream list is the expected one. A
    // chapter track added a second time would make this list longer.
    EXPECT_EQ(kept, before.streams); for (auto& x : after.streams) std::cerr << "S " << x << "\n";
  };

  SubChoice on{true, {sub.string(), video.string()}};
  EXPECT_EQ(apply_one(box.settings().folders(), video, on, owner.hooks()).action, SubAction::embedded);
  EXPECT_EQ(sub_langs(video), std::vector<std::string>{"kor"});
  check("embedded");

  // This remux works on the output of the first, so a loss in either step shows up. No files are
  // listed, because taking tracks out depends on what is inside the video alone.
  SubChoice off{false};
  EXPECT_EQ(apply_one(box.settings().folders(), video, off, owner.hooks()).action, SubAction::stripped);
  EXPECT_TRUE(sub_langs(video).empty());
  check("taken out");
}

TEST(ApplyOne, NotMp4AndAnnouncedSubtitles) {
  Sandbox box;
  fs::path webm = box.root() / "W.webm";
  make_mp4(box.root() / "W.mp4");
  // The file is renamed and not converted, so its content is still MP4. The refusal therefore
  // follows from the extension.
  fs::rename(box.root() / "W.mp4", webm);
  write_file(box.root() / "W.ko.srt", small_srt("자막"));
  Owner owner;
  SubChoice choice{true, {webm.string(), (box.root() / "W.ko.srt").string()}};
  EXPECT_EQ(outcome(apply_one(box.settings().folders(), webm, choice, owner.hooks())),
            std::make_pair(false, std::string("MP4 가 아닌 영상이라 자막을 넣지 못했습니다.")));

  // yt-dlp said it was writing subtitles for this video, yet none is left.
  fs::path video = box.root() / "강의.mp4";
  make_mp4(video);
  // The third field holds the stems that yt-dlp announced subtitles for. It separates "there were
  // none" from "they did not arrive": without it this video would get the ordinary notice for
  // having no subtitle.
  SubChoice announced{true, {video.string()}, {"강의"}};
  EXPECT_EQ(apply_one(box.settings().folders(), video, announced, owner.hooks()).note,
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
  // The videos are made and read before the tools are hidden below, so the setup itself does not
  // depend on the narrowed PATH.
  auto const before_track = read_file(with_track);
  auto const before_bare = read_file(bare);

  ToolPath tools(box, {"ffprobe"});  // streams can be listed, but there is no ffmpeg
  Owner owner;
  // One choice serves both videos. Each takes the file that shares its stem, T or B.
  SubChoice on{true, {(box.root() / "T.ko.srt").string(), (box.root() / "B.ko.srt").string()}};
  // The flag tells what the video holds now, not whether the work succeeded. The old English track
  // is still inside, so it is true here; the bare video gives false.
  EXPECT_EQ(outcome(apply_one(box.settings().folders(), with_track, on, owner.hooks())),
            std::make_pair(true, std::string("새로 받은 자막으로 바꾸지 못해 전에 넣어 둔 자막을 "
                                             "그대로 두었습니다: ffmpeg 를 찾지 못했습니다")));
  EXPECT_EQ(outcome(apply_one(box.settings().folders(), bare, on, owner.hooks())),
            std::make_pair(false, std::string("유튜브 자막을 영상에 넣지 못했습니다(자막 없는 "
                                              "영상으로 저장): ffmpeg 를 찾지 못했습니다")));
  // A failed removal also reports true, because the track it should have taken out is still there.
  SubChoice off{false};
  EXPECT_EQ(outcome(apply_one(box.settings().folders(), with_track, off, owner.hooks())),
            std::make_pair(true, std::string("영상 안의 자막을 빼지 못했습니다: ffmpeg 를 찾지 "
                                             "못했습니다")));
  EXPECT_EQ(read_file(with_track), before_track);
  EXPECT_EQ(read_file(bare), before_bare);

  Sandbox inner;
  // Without a stream list the code cannot tell what is inside, so the flag is false although this
  // video does hold a track. The notice says that the check itself failed.
  ToolPath nothing(inner, {});  // the streams cannot be listed at all
  EXPECT_EQ(
      outcome(apply_one(inner.settings().folders(), with_track, off, owner.hooks())),
      std::make_pair(false, std::string("영상 안에 자막이 들어 있는지 확인하지 못했습니다.")));
  EXPECT_EQ(read_file(with_track), before_track);
}

// ffmpeg is the one in the tool folder of the folders the owner passes; the
// script there stands for an ffmpeg the engine installed, and records its run.
TEST(Remux, FfmpegComesFromTheFoldersGiven) {
  Sandbox box;
  fs::path video = box.root() / "V.mp4";
  make_video(video, {"kor"});
  ToolPath tools(box, {"ffprobe"});  // none on PATH
  settings::Folders const own = box.settings().folders();
  fs::path const runs = box.root() / "runs";
  // The script adds one line to the file and then becomes the real ffmpeg with the same arguments,
  // so the remux really happens and the number of lines is the number of runs.
  write_file(own.user_bin / "ffmpeg",
             "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
  // A newly written file has no execute permission, and the script could not be started without
  // it.
  fs::permissions(own.user_bin / "ffmpeg", fs::perms::owner_all);
  // The first map takes every stream and the negative one removes the subtitles from that
  // selection, so it has to come second.
  std::vector<std::string> const strip = {"-map", "0", "-map", "-0:s", "-c", "copy"};

  Sandbox later;  // settings of their own, with no ffmpeg in their folders
  Owner owner;
  // The first sandbox does have an ffmpeg in its tool folder at this point. The call must still
  // report none, since it was given other folders, and the missing runs file confirms that the
  // script was not started.
  EXPECT_EQ(remux(later.settings().folders(), video, {}, strip, "자막 빼는 중", owner.hooks()).reason,
            "ffmpeg 를 찾지 못했습니다");
  EXPECT_FALSE(fs::exists(runs));
  EXPECT_TRUE(remux(own, video, {}, strip, "자막 빼는 중", owner.hooks()).ok());
  EXPECT_EQ(read_file(runs), "run\n");
  EXPECT_EQ(sub_langs(video), std::vector<std::string>{});
}

TEST(Remux, SmallerResultIsDiscarded) {
  Sandbox box;
  fs::path base = box.root() / "base.mp4";
  fs::path video = box.root() / "big-subs.mp4";
  // A small picture without sound keeps the base file tiny, so that the subtitle text makes up
  // most of the finished video.
  Mp4Options tiny;
  tiny.width = 64;
  tiny.height = 48;
  tiny.audio = false;
  make_mp4(base, tiny);
  // A subtitle track much larger than the picture: taking it out shrinks
  // the file below 90 %.
  std::string srt;
  // 2000 cues of 120 letters come to 240,000 bytes of text, all of which disappears when the track
  // is taken out.
  for (int i = 0; i < 2000; ++i)
    srt += srt_cue(i + 1, "00:00:00,000", "00:00:00,900", std::string(120, 'x'));
  write_file(box.root() / "big.srt", srt);
  ASSERT_EQ(run_tool({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", base.string(), "-i",
                      (box.root() / "big.srt").string(), "-map", "0", "-map", "1", "-c", "copy",
                      "-c:s", "mov_text", video.string()}),
            0);
  auto const before = read_file(video);
  Owner owner;
  // ffmpeg itself succeeds here. The failure comes from the size check on its output, which guards
  // against replacing a video with a cut-off copy and cannot tell that this loss was intended.
  auto r = remux(box.settings().folders(), video, {}, {"-map", "0", "-map", "-0:s", "-c", "copy"},
                 "자막 빼는 중", owner.hooks());
  EXPECT_EQ(r.status, RemuxResult::Status::failed);
  EXPECT_EQ(r.reason, "다시 싼 파일이 원본보다 작습니다(중단)");
  EXPECT_EQ(owner.last_phase(), "자막 빼는 중");
  EXPECT_EQ(read_file(video), before);
  // The temporary name is built from the video's name, the owner's tag and a fixed ending, so the
  // test can look for exactly this job's file.
  EXPECT_FALSE(fs::exists(box.root() / ("big-subs.mp4." + owner.tag() + ".vellomi-tmp")));
}

// The input is plain text, so ffmpeg starts, complains and exits. The reason must be a single line
// of its own output; the general message with an exit code is for runs that printed nothing.
TEST(Remux, FfmpegFailureGivesItsLastErrorLine) {
  Sandbox box;
  fs::path video = box.root() / "broken.mp4";
  write_file(video, "this is not a video");
  Owner owner;
  auto r = remux(box.settings().folders(), video, {}, {"-map", "0", "-map", "-0:s", "-c", "copy"},
                 "자막 빼는 중", owner.hooks());
  EXPECT_EQ(r.status, RemuxResult::Status::failed);
  std::string const& reason = r.reason;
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
  Owner owner;
  // The pause before the second run is cut to 0.05 seconds to keep the test short.
  auto const hooks = owner.hooks(/*retry_wait=*/0.05);

  // The script logs its run before counting the lines. The first run finds one line and exits with
  // code 1 in silence; the second finds two and hands over to the real ffmpeg.
  tools.script("ffmpeg", "echo run >> '" + count.string() +
                             "'\n"
                             "[ $(wc -l < '" +
                             count.string() +
                             "') -eq 1 ] && exit 1\n"
                             "exec /usr/bin/ffmpeg \"$@\"\n");
  EXPECT_TRUE(remux(box.settings().folders(), video, {}, {"-map", "0", "-map", "-0:s", "-c", "copy"},
                    "자막 빼는 중", hooks)
                  .ok());
  EXPECT_EQ(read_file(count), "run\nrun\n");
  EXPECT_EQ(sub_langs(video), std::vector<std::string>{});

  // The count file has to go before each new script, since both the scripts and the checks count
  // its lines from the start.
  fs::remove(count);
  // This one fails silently each time. Two lines in the file show that the retry happens once and
  // is then given up, and the reason falls back to the exit code.
  tools.script("ffmpeg", "echo run >> '" + count.string() + "'\nexit 3\n");
  auto const before = read_file(video);
  EXPECT_EQ(remux(box.settings().folders(), video, {}, {"-c", "copy"}, "자막 빼는 중", hooks).reason,
            "ffmpeg 가 끝까지 돌지 못했습니다(코드 3)");
  EXPECT_EQ(read_file(count), "run\nrun\n");
  EXPECT_EQ(read_file(video), before);

  // An error message means a real failure: no second run.
  fs::remove(count);
  // Three lines reach the error output: "first", "Bad thing" and one of blanks. The reason is the
  // last line that has text in it.
  tools.script("ffmpeg", "echo run >> '" + count.string() +
                             "'\necho 'first' >&2\necho 'Bad thing' >&2\n"
                             "echo '  ' >&2\nexit 1\n");
  EXPECT_EQ(remux(box.settings().folders(), video, {}, {"-c", "copy"}, "자막 빼는 중", hooks).reason,
            "Bad thing");
  EXPECT_EQ(read_file(count), "run\n");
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
  Owner owner;
  // The name must match the one remux builds for this owner, because the test watches this file to
  // know when writing has begun.
  fs::path tmp = box.root() / ("V.mp4." + owner.tag() + ".vellomi-tmp");

  // Starting from a failed result means that a worker that never stored its own could not pass the
  // checks below.
  RemuxResult result{RemuxResult::Status::failed, "not finished"};
  std::thread worker([&] {
    // "-re" reads the second input at its own pace, so the remux writes its
    // output for a minute unless it is stopped.
    result = remux(box.settings().folders(), video, {"-re", "-i", slow.string()},
                   {"-map", "0", "-map", "1:v", "-c", "copy"}, "자막 넣는 중", owner.hooks());
  });
  // Waiting for output places the cancel in the middle of the work. The answer is stored and
  // checked after the join, because leaving the test with a running thread would end the whole
  // process.
  bool writing = wait_for(
      [&] {
        std::error_code ec;
        return fs::exists(tmp) && fs::file_size(tmp, ec) > 0;
      },
      60);
  // Cancel as the job list does: set the flag, then end the child's tree.
  owner.cancel();
  // The worker writes the result, so it may be read only after the join.
  worker.join();
  EXPECT_TRUE(writing);
  // A killed ffmpeg also exits with an error, but the cancellation takes precedence: the status is
  // canceled, not failed, and the reason does not come from ffmpeg.
  EXPECT_EQ(result.status, RemuxResult::Status::canceled);
  EXPECT_EQ(result.reason, "취소됨");
  EXPECT_EQ(read_file(video), before);
  EXPECT_FALSE(fs::exists(tmp));
}

// The start field separates three outcomes: canceled before launch, could not be launched, and
// launched. The exit code and error text of ffmpeg itself matter in the last case.
TEST(RunFfmpeg, CanceledOwnerStartsNothing) {
  Owner canceled;
  canceled.cancel();
  auto run = run_ffmpeg({"/usr/bin/ffmpeg", "-version"}, canceled.hooks());
  EXPECT_EQ(run.start, FfmpegRun::Start::canceled);
  EXPECT_FALSE(canceled.child());
  // A new owner is needed, because the first one stays canceled.
  Owner fresh;
  auto failed = run_ffmpeg({"/nonexistent/ffmpeg"}, fresh.hooks());
  EXPECT_EQ(failed.start, FfmpegRun::Start::failed);
  EXPECT_TRUE(failed.err.starts_with("ffmpeg 를 실행하지 못했습니다 — ")) << failed.err;
  // Launching counts as "ran" even though ffmpeg then fails on the missing input. Callers have to
  // look at the code as well.
  auto ran = run_ffmpeg({"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-i", "/nonexistent.mp4"},
                        fresh.hooks());
  EXPECT_EQ(ran.start, FfmpegRun::Start::ran);
  EXPECT_NE(ran.code, 0);
  EXPECT_NE(ran.err.find("nonexistent.mp4"), std::string::npos) << ran.err;
}

TEST(VideoLocks, OneMutexPerFileWhateverTheSpelling) {
  Sandbox box;
  VideoLocks locks, others;
  // Just the folder is created. The videos do not exist, so a lock can be had for a file before it
  // is there.
  fs::create_directories(box.root() / "d");
  fs::path a = box.root() / "d" / "x.mp4";
  fs::path b = box.root() / "d" / "." / ".." / "d" / "x.mp4";
  // Comparing addresses shows that both spellings lead to the same mutex, which is what makes two
  // jobs on one video wait for each other.
  EXPECT_EQ(&locks.lock_for(a), &locks.lock_for(b));
  EXPECT_NE(&locks.lock_for(a), &locks.lock_for(box.root() / "d" / "y.mp4"));
  // Each owner's set is its own.
  EXPECT_NE(&locks.lock_for(a), &others.lock_for(a));
}

TEST(ApplySubChoice, CountNoteAndDistinctNotices) {
  Sandbox box;
  VideoLocks locks;
  Owner owner;
  fs::path v1 = box.root() / "One.mp4";
  fs::path v2 = box.root() / "Two.mp4";
  make_mp4(v1);
  make_mp4(v2);
  write_file(box.root() / "One.ko.srt", small_srt("하나"));

  SubChoice choice{true, {v1.string(), v2.string(), (box.root() / "One.ko.srt").string()}};
  auto const& folders = box.settings().folders();
  // The first list names the videos to work on; the files in the choice are where their subtitles
  // are looked for.
  auto r = apply_sub_choice(folders, {v1.string(), v2.string()}, choice, owner.hooks(), locks);
  EXPECT_FALSE(r.canceled);
  // The two fields answer different questions. "embedded" requires a track in each video, so one
  // out of two gives false, while "action" already reports a change made to any of them.
  EXPECT_FALSE(r.embedded);
  EXPECT_EQ(r.action, SubAction::embedded);
  EXPECT_EQ(r.notes, (std::vector<std::string>{"영상 2개 중 1개에만 유튜브 자막을 넣었습니다.",
                                               "이 영상에는 유튜브 자막이 없어 자막 없이 저장했습니다."}));
  EXPECT_EQ(sub_langs(v1), std::vector<std::string>{"kor"});
  EXPECT_EQ(sub_langs(v2), std::vector<std::string>{});

  // The same notice for two videos is given once; none embedded, no count note.
  fs::path v3 = box.root() / "Three.mp4";
  make_mp4(v3);
  auto none = apply_sub_choice(folders, {v2.string(), v3.string()}, SubChoice{true}, owner.hooks(), locks);
  EXPECT_FALSE(none.embedded);
  EXPECT_EQ(none.action, SubAction::none);
  EXPECT_EQ(none.notes,
            std::vector<std::string>{"이 영상에는 유튜브 자막이 없어 자막 없이 저장했습니다."});

  // Every video got one: embedded.
  write_file(box.root() / "Two.en.srt", small_srt("two"));
  // One.mp4 has had its Korean track since the first call and needs no work, yet it counts towards
  // "embedded". Just Two.mp4 is rewritten here.
  SubChoice both{true, {(box.root() / "One.ko.srt").string(), (box.root() / "Two.en.srt").string()}};
  auto all = apply_sub_choice(folders, {v1.string(), v2.string()}, both, owner.hooks(), locks);
  EXPECT_TRUE(all.embedded);
  EXPECT_TRUE(all.notes.empty());
  EXPECT_EQ(sub_langs(v2), std::vector<std::string>{"eng"});

  // Nothing for a canceled owner.
  Owner canceled;
  canceled.cancel();
  // With embedding off, a live owner would strip the English track from this video. Its presence
  // afterwards shows that nothing was touched.
  auto stopped = apply_sub_choice(folders, {v2.string()}, SubChoice{false}, canceled.hooks(), locks);
  EXPECT_TRUE(stopped.canceled);
  EXPECT_EQ(stopped.action, SubAction::none);
  EXPECT_EQ(sub_langs(v2), std::vector<std::string>{"eng"});
}

TEST(ApplySubChoice, SecondJobWaitsThenFindsTheTrack) {
  Sandbox box;
  VideoLocks locks;
  fs::path video = box.root() / "Same.mp4";
  make_mp4(video);
  fs::path srt = box.root() / "Same.ko.srt";
  write_file(srt, small_srt("같은 영상"));
  // The tags differ because they become part of the temporary file names, which two jobs on the
  // same video must not share.
  Owner first("aaaaaaaaaaaa"), second("bbbbbbbbbbbb");
  SubChoice const choice{true, {video.string(), srt.string()}};

  // The first job holds the file's lock (reached through another spelling of
  // the path) while it embeds; the second must wait for it.
  auto& lock = locks.lock_for(box.root() / "." / "Same.mp4");
  lock.lock();
  ChoiceResult waited;
  auto const& folders = box.settings().folders();
  std::thread waiter([&] { waited = apply_sub_choice(folders, {video.string()}, choice, second.hooks(), locks); });
  // Seeing this phase proves that the second job has reached the lock before the first starts its
  // work. It is an EXPECT so that the unlock and the join below still happen if it fails.
  EXPECT_TRUE(wait_for(
      [&] { return second.last_phase() == "같은 영상을 정리하는 다른 작업을 기다리는 중"; }));
  // apply_one takes no lock itself, so it can be called while this thread holds the mutex.
  // apply_sub_choice would wait here for its own caller.
  auto one = apply_one(folders, video, choice, first.hooks());
  EXPECT_TRUE(one.inside);
  EXPECT_EQ(one.action, SubAction::embedded);
  // The bytes are read before the unlock, since the second job is free to write to the video after
  // it.
  auto const after_first = read_file(video);
  lock.unlock();
  waiter.join();

  // The second job reports the track as embedded although it did no work, because the flag
  // describes the state of the video.
  EXPECT_TRUE(waited.embedded);
  EXPECT_EQ(waited.action, SubAction::none);  // found the track, did nothing twice
  EXPECT_TRUE(waited.notes.empty());
  EXPECT_EQ(read_file(video), after_first);
}

TEST(ApplySubChoice, CancelWhileWaitingReturnsWithoutNotices) {
  Sandbox box;
  VideoLocks locks;
  fs::path video = box.root() / "Busy.mp4";
  make_mp4(video);
  Owner owner;
  auto& lock = locks.lock_for(video);
  lock.lock();
  // The flag lets the test see that the call has returned without joining, which could block for
  // good if the cancel were not noticed.
  std::atomic<bool> done{false};
  ChoiceResult r;
  std::thread waiter([&] {
    r = apply_sub_choice(box.settings().folders(), {video.string()}, SubChoice{true}, owner.hooks(), locks);
    done = true;
  });
  EXPECT_TRUE(
      wait_for([&] { return owner.last_phase() == "같은 영상을 정리하는 다른 작업을 기다리는 중"; }));
  owner.cancel();
  // The mutex is still held here, so the waiting job can have returned only because of the cancel
  // and not because it got its turn.
  EXPECT_TRUE(wait_for([&] { return done.load(); }));
  // The unlock comes before the join, so that a job that missed the cancel could still finish and
  // the test would fail instead of hanging.
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(r.canceled);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_FALSE(r.embedded);
}

TEST(DropSidecars, DeletesSubtitlesAndPutsVideosFirst) {
  Sandbox box;
  auto p = [&](char const* n) { return (box.root() / n).string(); };
  for (char const* f : {"V.ko.srt", "V.mp4", "V.txt", "W.ass", "old.en.vtt", "W.webm"})
    write_file(p(f), "x");
  // A folder under a subtitle's name cannot be deleted as a file.
  fs::create_directories(p("Stuck.ko.srt"));
  // The folder needs something in it, because removing an empty folder would succeed.
  write_file(box.root() / "Stuck.ko.srt" / "inner", "x");

  // The first list is the job's own files, the second the older subtitles among them. The order is
  // mixed on purpose: the result must have both videos first, in their given order, and then the
  // rest.
  auto left = drop_sidecars({p("V.ko.srt"), p("V.txt"), p("Stuck.ko.srt"), p("V.mp4"), p("W.ass"),
                             p("old.en.vtt"), p("W.webm")},
                            {p("old.en.vtt"), p("Stuck.ko.srt")});
  EXPECT_EQ(left.files,
            (std::vector<std::string>{p("V.mp4"), p("W.webm"), p("V.txt"), p("Stuck.ko.srt")}));
  // Two older subtitles were named, but the count covers those really deleted. "Stuck.ko.srt"
  // could not be, so it stays in the file list and causes the notice.
  EXPECT_EQ(left.legacy, 1);
  EXPECT_FALSE(fs::exists(p("V.ko.srt")));
  EXPECT_FALSE(fs::exists(p("W.ass")));
  EXPECT_TRUE(fs::exists(p("V.txt")));
  EXPECT_EQ(left.note,
            "영상 옆의 자막 파일을 지우지 못했습니다 — 재생기가 자막을 덧씌울 수 있습니다. 다른 "
            "프로그램이 그 파일을 열고 있는지 확인해 주세요.");

  // Every one deleted: no notice.
  write_file(p("S.ko.srt"), "x");
  auto clean = drop_sidecars({p("S.ko.srt"), p("V.mp4")}, {});
  EXPECT_EQ(clean.files, std::vector<std::string>{p("V.mp4")});
  EXPECT_FALSE(clean.note);
}

}  // namespace
}  // namespace vellomi::subtitles
