// The engine killed with SIGKILL leaves no ffmpeg behind: during yt-dlp's
// merge step and during the program's own remux. yt-dlp and ffprobe are the
// real ones; ffmpeg is the scripted fake standing for a merge or a remux of
// a big video that takes long enough to be killed in the middle (it writes
// its id and a child's to a pidfile, then hangs). It answers yt-dlp's
// version query as ffmpeg does.
#include <gtest/gtest.h>

#include <signal.h>

#include "served.h"
#include "support/media.h"
#include "support/procs.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::wait_for;

struct Orphans : testing::ServedEngine {
  fs::path pidfile = box.root() / "ffmpeg.pids";

  void SetUp() override {
    ServedEngine::SetUp();
    fs::path bin = box.data_dir() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin / "ffmpeg");
    fs::create_symlink("/usr/bin/ffprobe", bin / "ffprobe");
    std::string const version = "out ffmpeg version 5.1.6 Copyright (c) 2000-2024 the FFmpeg developers";
    testing::write_file(bin / "ffmpeg.script", "ifarg -bsfs " + version + "\nifarg -bsfs exit 0\n" +
                                                   "ifarg -version " + version + "\nifarg -version exit 0\n" +
                                                   "pidfile " + pidfile.string() + "\nchild\nhang\n");
  }

  // Starts a job, waits for the fake ffmpeg and its child, kills the engine
  // with SIGKILL and expects every one of them gone.
  void kill_during_ffmpeg(Json body, std::string const& phase) {
    auto engine = start_engine();
    ASSERT_GT(engine.port, 0) << engine.address;
    body["outdir"] = out.string();
    Json reply = api(engine, "POST", "/api/download", body);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    std::string id = reply["ids"][0];
    ASSERT_TRUE(wait_for([&] { return testing::read_pids(pidfile).size() == 2; }, 120))
        << job_of(engine, id).dump(1);
    // The step's line reaches the job a moment after ffmpeg starts.
    EXPECT_TRUE(wait_for([&] { return job_of(engine, id)["phase"] == phase; }, 30)) << job_of(engine, id).dump(1);
    auto pids = testing::read_pids(pidfile);
    for (int pid : pids) ASSERT_TRUE(testing::is_alive(pid));
    ::kill(engine.proc.pid(), SIGKILL);
    engine.proc.wait();
    for (int pid : pids)
      EXPECT_TRUE(wait_for([&] { return !testing::is_alive(pid); }, 30)) << "ffmpeg " << pid << " outlived the engine";
    EXPECT_TRUE(wait_for([&] { return testing::live_processes_mentioning(srv.url("/")).empty(); }, 30));
  }
};

TEST_F(Orphans, KilledDuringTheMergeLeavesNoFfmpeg) {
  testing::make_dash(www / "dash", "show");
  kill_during_ffmpeg({{"urls", {srv.url("/dash/show.mpd")}}, {"mode", "video"}}, "영상·음성 합치는 중");
}

TEST_F(Orphans, KilledDuringTheRemuxLeavesNoFfmpeg) {
  testing::make_mp4(www / "clip.mp4");
  // Already SRT and no tags asked: yt-dlp converts and tags nothing, so the
  // remux is the first ffmpeg run.
  testing::write_file(www / "ko.srt", "1\r\n00:00:00,000 --> 00:00:00,500\r\n안녕하세요\r\n\r\n");
  testing::write_file(www / "page.html",
                      testing::html_page("강의", {{"clip.mp4", "video/mp4", {{"ko", "ko.srt"}}}}));
  kill_during_ffmpeg({{"urls", {srv.url("/page.html")}}, {"mode", "video_subs"}, {"embed_subs", true},
                      {"embed_meta", false}},
                     "자막 넣는 중");
}

}  // namespace
}  // namespace vellomi::jobs
