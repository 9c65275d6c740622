// A Korean title in a Korean folder under Windows: the comment files, the
// embedding of a subtitle and the output check name the files from the
// program's UTF-8 text, never from the ANSI code page. No Windows yt-dlp or
// ffmpeg can be had offline and none is in the build's cache, so the
// cross-built fake tool stands in for yt-dlp.exe, ffmpeg.exe and ffprobe.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comments/comments_fixture.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "jobs/comment_step.h"
#include "jobs/job.h"
#include "platform/process.h"
#include "shell/desktop.h"
#include "subtitles/remux.h"
#include "subtitles/sub_text.h"
#include "support/sandbox.h"

namespace vellomi {
namespace {

namespace fs = std::filesystem;

// The fake tool copied into `bin` as NAME.exe, with its script.
void install_fake(fs::path const& bin, std::string const& name, std::string const& script) {
  fs::create_directories(bin);
  fs::path const exe = bin / (name + ".exe");
  fs::copy_file(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool.exe", exe, fs::copy_options::overwrite_existing);
  testing::write_file(bin / (name + ".exe.script"), script);
}

std::vector<std::string> lines_of(fs::path const& file) { return split(testing::read_file(file), "\n"); }

TEST(KoreanNames, CommentJobWritesBothFilesInAKoreanFolder) {
  testing::CommentSandbox box;
  fs::path const outdir = box.root() / path_from_utf8("받은 파일");
  fs::path const fixture = box.root() / "fixture.info.json";
  testing::write_file(fixture, Json{{"id", "dQw4w9WgXcQ"},
                                    {"title", "한글 제목"},
                                    {"channel", "채널"},
                                    {"comment_count", 1},
                                    {"comments", {testing::yt_comment("A", "root", "첫 댓글")}}}
                                   .dump());
  // As the comment collector yt-dlp writes the information file the job names.
  install_fake(box.user_bin(), "yt-dlp",
               "ifarg --write-comments copyfile " + path_to_utf8(fixture) + " {argafter:-o}.info.json\n");
  auto opts = jobs::shared_options(
      Json{{"mode", "comments"}, {"want_comments", true}, {"outdir", path_to_utf8(outdir)}});
  jobs::Job job("https://www.youtube.com/watch?v=dQw4w9WgXcQ", opts);
  jobs::run_comment_step(job, box.settings(), false);

  Json const s = job.as_dict();
  ASSERT_EQ(s["state"], "done") << s.dump(1);
  fs::path const xlsx = outdir / path_from_utf8("한글 제목 - 댓글.xlsx");
  fs::path const txt = outdir / path_from_utf8("한글 제목 - 댓글.txt");
  EXPECT_EQ(s["files"], Json::array({path_to_utf8(xlsx), path_to_utf8(txt)}));
  EXPECT_TRUE(fs::is_regular_file(xlsx));
  EXPECT_TRUE(testing::read_file(txt).starts_with("\xEF\xBB\xBF한글 제목\r\n채널\r\n"));
}

struct Hooks {
  subtitles::RemuxHooks make() {
    subtitles::RemuxHooks h;
    h.tmp_tag = "a1b2c3d4e5f6";
    h.start_child = [this](platform::SpawnOptions const& o) {
      child = std::make_shared<platform::ChildProcess>(platform::ChildProcess::spawn(o));
      return child;
    };
    h.on_phase = [](std::string const&) {};
    return h;
  }
  std::shared_ptr<platform::ChildProcess> child;
};

TEST(KoreanNames, SubtitleGoesIntoAVideoInAKoreanFolder) {
  testing::Sandbox box;
  fs::path const dir = box.root() / path_from_utf8("받은 영상");
  fs::path const video = dir / path_from_utf8("한글 제목.mp4");
  fs::path const sub = dir / path_from_utf8("한글 제목.ko.srt");
  fs::path const args = box.root() / "args";
  testing::write_file(video, std::string(4096, 'v'));
  testing::write_file(sub, "1\n00:00:00,000 --> 00:00:01,000\n말\n\n");
  // No subtitle stream inside yet; the remux copies the video to its output.
  install_fake(box.data_dir() / "bin", "ffprobe", "");
  install_fake(box.data_dir() / "bin", "ffmpeg",
               "args " + path_to_utf8(args) + "\ncopyfile {argafter:-i} {argafter:mp4}\n");

  subtitles::SubChoice choice;
  choice.embed = true;
  choice.files = {path_to_utf8(video), path_to_utf8(sub)};
  choice.sub_stems = {"한글 제목"};
  Hooks hooks;
  subtitles::VideoLocks locks;
  auto r = subtitles::apply_sub_choice(box.settings().folders(), {path_to_utf8(video)}, choice, hooks.make(), locks);
  EXPECT_TRUE(r.embedded) << ::testing::PrintToString(r.notes);
  EXPECT_EQ(r.action, subtitles::SubAction::embedded);

  auto const a = lines_of(args);
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == "-i") inputs.push_back(a[i + 1]);
  EXPECT_EQ(inputs, (std::vector<std::string>{path_to_utf8(video), path_to_utf8(sub)}));
  EXPECT_EQ(testing::read_file(video), std::string(4096, 'v'));
  // Only the video and its subtitle are left in the folder.
  std::vector<fs::path> left;
  for (auto const& e : fs::directory_iterator(dir)) left.push_back(e.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{sub, video}));
}

TEST(KoreanNames, OutputCheckFindsTheVideoAndTheSubtitleText) {
  testing::Sandbox box;
  fs::path const dir = box.root() / path_from_utf8("받은 영상");
  fs::path const video = dir / path_from_utf8("한글 제목.mp4");
  fs::path const text = dir / path_from_utf8("한글 제목.txt");
  testing::write_file(video, "v");
  testing::write_file(text, "\xEF\xBB\xBF말");
  auto opts = jobs::shared_options(Json{{"mode", "video_subs"}, {"outdir", path_to_utf8(dir)}});
  jobs::Job job("https://youtu.be/abcdefghijk", opts);
  job.files = {path_to_utf8(video), path_to_utf8(text)};
  auto [received, missing] = job.check_outputs();
  EXPECT_TRUE(received);
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
  EXPECT_EQ(subtitles::sub_text(job.files), "말");
}

// The help file's Korean name is the program's own text, not a user's.
TEST(KoreanNames, TheHelpFileIsFoundByItsKoreanName) {
  testing::Sandbox box;
  EXPECT_EQ(shell::help_path(box.settings().folders()).filename().wstring(), L"설명서.html");
}

}  // namespace
}  // namespace vellomi
