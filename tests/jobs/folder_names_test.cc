// A download folder whose name yt-dlp would read as a template or expand
// ("%", "$HOME", a leading "~", quotes, "|"): the file arrives in the chosen
// folder under the name yt-dlp gives it. Real yt-dlp against a local server.
#include <gtest/gtest.h>

#include "jobs/manager.h"
#include "local_jobs.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

struct FolderNames : testing::LocalJobs {};

TEST_F(FolderNames, FileArrivesInTheChosenFolderWhateverItsName) {
  testing::make_mp4(www / "clip.mp4");
  testing::write_simple_vtt(www / "ko.vtt", "안녕하세요");
  testing::write_file(www / "page.html",
                      testing::html_page("강의", {{"clip.mp4", "video/mp4", {{"ko", "ko.vtt"}}}}));
  fs::path parent = box.root() / "chosen";
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  for (std::string name : {"say \"hi\"", "a|b", "100% %(id)s", "$HOME", "~videos", "~"}) {
    SCOPED_TRACE(name);
    fs::path folder = parent / name;
    auto job = m.add(srv.url("/clip.mp4"), opts({{"outdir", folder.string()}}));
    ASSERT_TRUE(wait_for([&] { return finished(*job); }, 180));
    Json d = job->as_dict();
    EXPECT_EQ(d["state"], "done") << d.dump(1);
    EXPECT_EQ(d["phase"], "완료") << d.dump(1);
    EXPECT_TRUE(fs::is_regular_file(folder / "clip.mp4"));
    EXPECT_EQ(d["files"], Json::array({(folder / "clip.mp4").string()}));

    // A subtitle job writes its files there too.
    auto subs = m.add(srv.url("/page.html"), opts({{"outdir", folder.string()}, {"mode", "video_subs"}}));
    ASSERT_TRUE(wait_for([&] { return finished(*subs); }, 180));
    Json s = subs->as_dict();
    EXPECT_EQ(s["state"], "done") << s.dump(1);
    EXPECT_EQ(s["phase"], "완료") << s.dump(1);
    for (auto const& f : s["files"]) {
      fs::path p = f.get<std::string>();
      EXPECT_EQ(p.parent_path(), folder);
      EXPECT_TRUE(fs::exists(p)) << p;
    }
  }
  // Nothing went to a sibling, to the home folder or anywhere else.
  std::vector<std::string> children;
  for (auto const& e : fs::directory_iterator(parent)) children.push_back(e.path().filename().string());
  std::sort(children.begin(), children.end());
  EXPECT_EQ(children, (std::vector<std::string>{"$HOME", "100% %(id)s", "a|b", "say \"hi\"", "~", "~videos"}));
  EXPECT_FALSE(fs::exists(box.home() / "clip.mp4"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "clip.mp4"));
}

}  // namespace
}  // namespace vellomi::jobs
