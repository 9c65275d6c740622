// Two different videos with one title never share a file: at once or one
// after the other, both are saved and both end "완료"; the first keeps the
// plain name, the later one gets its id. Real yt-dlp against pages on a
// local server (the page's title names the video; its id comes from the page).
#include <gtest/gtest.h>

#include "jobs/command_line.h"
#include "jobs/manager.h"
#include "jobs/names.h"
#include "local_jobs.h"
#include "settings/data_files.h"
#include "settings/notices.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

struct SameTitle : testing::LocalJobs {
  std::string const title = "같은 제목";
  std::string first_bytes, second_bytes;

  void SetUp() override {
    LocalJobs::SetUp();
    testing::Mp4Options a, b;
    a.seconds = 2;
    a.video_kbps = 600;
    b.seconds = 3;
    b.video_kbps = 600;
    testing::make_mp4(www / "one.mp4", a);
    testing::make_mp4(www / "two.mp4", b);
    first_bytes = testing::read_file(www / "one.mp4");
    second_bytes = testing::read_file(www / "two.mp4");
    ASSERT_NE(first_bytes, second_bytes);
    testing::write_file(www / "a.html", testing::html_page(title, {{"one.mp4", "video/mp4", {}}}));
    testing::write_file(www / "b.html", testing::html_page(title, {{"two.mp4", "video/mp4", {}}}));
  }

  fs::path plain() const { return out / "같은 제목 (1).mp4"; }
  fs::path with_id(std::string const& page) const { return out / ("같은 제목 (1) [" + page + "-1].mp4"); }

  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (auto const& e : fs::directory_iterator(out)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }

  fs::path index() const { return box.data_dir() / NAME_INDEX_NAME; }

  // The copies of a damaged index kept aside, and the one notice about each.
  std::vector<fs::path> kept_aside() const {
    std::vector<fs::path> kept;
    for (auto const& e : fs::directory_iterator(box.data_dir()))
      if (e.path().filename().string().starts_with("names.json.damaged-")) kept.push_back(e.path());
    return kept;
  }
  void expect_kept_aside(std::string const& bytes) {
    auto kept = kept_aside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(testing::read_file(kept[0]) == bytes) << "the copy holds the index as it was";
    EXPECT_EQ(fs::status(kept[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(box.settings().notices().take(),
              std::vector<std::string>{"작업 목록 파일이 손상되어 따로 보관하고 새로 시작합니다: " + kept[0].string()});
  }

  Json finish(Manager& m, std::shared_ptr<Job> const& job) {
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 180));
    (void)m;
    return job->as_dict();
  }
};

TEST_F(SameTitle, OneAfterTheOtherBothAreSaved) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  Json a = finish(m, m.add(srv.url("/a.html"), opts()));
  EXPECT_EQ(a["state"], "done") << a.dump(1);
  EXPECT_EQ(a["phase"], "완료");
  EXPECT_EQ(a["files"], Json::array({plain().string()}));
  auto first_time = fs::last_write_time(plain());

  Json b = finish(m, m.add(srv.url("/b.html"), opts()));
  EXPECT_EQ(b["state"], "done") << b.dump(1);
  EXPECT_EQ(b["phase"], "완료") << b.dump(1);
  EXPECT_EQ(b["files"], Json::array({with_id("b").string()}));
  EXPECT_EQ(testing::read_file(plain()), first_bytes);
  EXPECT_EQ(testing::read_file(with_id("b")), second_bytes);
  EXPECT_EQ(fs::last_write_time(plain()), first_time);
  EXPECT_EQ(names().size(), 2u);

  // Each again: yt-dlp finds its own file.
  Json a2 = finish(m, m.add(srv.url("/a.html"), opts()));
  EXPECT_EQ(a2["phase"], "이미 있던 파일입니다") << a2.dump(1);
  EXPECT_EQ(a2["files"], Json::array({plain().string()}));
  Json b2 = finish(m, m.add(srv.url("/b.html"), opts()));
  EXPECT_EQ(b2["phase"], "이미 있던 파일입니다") << b2.dump(1);
  EXPECT_EQ(b2["files"], Json::array({with_id("b").string()}));
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(SameTitle, AtOnceNeitherIsLost) {
  srv.throttle("/one.mp4", 150000);
  srv.throttle("/two.mp4", 150000);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto ja = m.add(srv.url("/a.html"), opts());
  auto jb = m.add(srv.url("/b.html"), opts());
  // Both are being written at the same time.
  ASSERT_TRUE(wait_for([&] {
    auto got = [](Job& j) { return j.downloaded > 0; };
    return ja->locked(got) && jb->locked(got);
  }, 120));
  Json a = finish(m, ja);
  Json b = finish(m, jb);
  for (Json const* d : {&a, &b}) {
    EXPECT_EQ((*d)["state"], "done") << d->dump(1);
    EXPECT_EQ((*d)["phase"], "완료") << d->dump(1);
    ASSERT_EQ((*d)["files"].size(), 1u) << d->dump(1);
  }
  fs::path fa = a["files"][0].get<std::string>();
  fs::path fb = b["files"][0].get<std::string>();
  EXPECT_NE(fa, fb);
  EXPECT_EQ(testing::read_file(fa), first_bytes);
  EXPECT_EQ(testing::read_file(fb), second_bytes);
  // The first to finish took the plain name, the other kept its id.
  EXPECT_TRUE((fa == plain() && fb == with_id("b")) || (fb == plain() && fa == with_id("a")))
      << fa << " " << fb;
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(SameTitle, SubtitleAndTextFollowTheVideosName) {
  testing::write_simple_vtt(www / "ko.vtt", "안녕하세요");
  testing::write_file(www / "a.html", testing::html_page(title, {{"one.mp4", "video/mp4", {{"ko", "ko.vtt"}}}}));
  testing::write_file(www / "b.html", testing::html_page(title, {{"two.mp4", "video/mp4", {{"ko", "ko.vtt"}}}}));
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  Json a = finish(m, m.add(srv.url("/a.html"), opts({{"mode", "video_subs"}})));
  Json b = finish(m, m.add(srv.url("/b.html"), opts({{"mode", "video_subs"}})));
  EXPECT_EQ(a["phase"], "완료") << a.dump(1);
  EXPECT_EQ(b["phase"], "완료") << b.dump(1);
  EXPECT_EQ(a["files"], Json::array({plain().string(), (out / "같은 제목 (1).txt").string()}));
  EXPECT_EQ(b["files"], Json::array({with_id("b").string(), (out / "같은 제목 (1) [b-1].txt").string()}));
  EXPECT_EQ(testing::read_file(with_id("b")), second_bytes);
}

// A file the index never saw (saved before it existed, or its index was
// damaged) stays that file's: the new video keeps its id, nothing goes.
TEST_F(SameTitle, AFileTheEngineKnowsNothingAboutStaysItsOwn) {
  fs::create_directories(out);
  testing::write_file(plain(), second_bytes);
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  Json a = finish(m, m.add(srv.url("/a.html"), opts()));
  EXPECT_EQ(a["state"], "done") << a.dump(1);
  EXPECT_EQ(a["phase"], "완료") << a.dump(1);
  EXPECT_EQ(a["files"], Json::array({with_id("a").string()}));
  EXPECT_EQ(testing::read_file(plain()), second_bytes);
  EXPECT_EQ(testing::read_file(with_id("a")), first_bytes);
  // Asked again, the index knows the new one by who it is.
  Json again = finish(m, m.add(srv.url("/a.html"), opts()));
  EXPECT_EQ(again["phase"], "이미 있던 파일입니다") << again.dump(1);
  EXPECT_EQ(again["files"], Json::array({with_id("a").string()}));
  EXPECT_EQ(names().size(), 2u);
}

// Two pages whose videos get the same generic id are two videos.
TEST_F(SameTitle, TheSameGenericIdOnTwoPagesIsTwoVideos) {
  testing::write_file(www / "a" / "p.html", testing::html_page("같은 제목", {{"../one.mp4", "video/mp4", {}}}));
  testing::write_file(www / "b" / "p.html", testing::html_page("같은 제목", {{"../two.mp4", "video/mp4", {}}}));
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  auto ja = m.add(srv.url("/a/p.html"), opts());
  auto jb = m.add(srv.url("/b/p.html"), opts());
  Json a = finish(m, ja);
  Json b = finish(m, jb);
  EXPECT_EQ(a["phase"], "완료") << a.dump(1);
  EXPECT_EQ(b["phase"], "완료") << b.dump(1);
  ASSERT_EQ(a["files"].size(), 1u);
  ASSERT_EQ(b["files"].size(), 1u);
  EXPECT_NE(a["files"][0], b["files"][0]);
  std::set<std::string> bytes = {testing::read_file(a["files"][0].get<std::string>()),
                                 testing::read_file(b["files"][0].get<std::string>())};
  EXPECT_EQ(bytes, (std::set<std::string>{first_bytes, second_bytes}));
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(SameTitle, DamagedIndexIsKeptAsideBeforeItIsWrittenOver) {
  fs::create_directories(out);
  fs::create_directories(box.data_dir());
  testing::write_file(plain(), first_bytes);
  // A YouTube address says which video it is before any run, so the index
  // is read for it at once. An entry of an earlier index: no "identity".
  Job job("https://www.youtube.com/watch?v=abcdefghijk", opts());
  std::string const key = video_key(job.url, box.settings().services().youtube_short_host);
  Json const entry = {{"id", "abcdefghijk"}, {"key", key}};
  std::string const whole = Json{{"files", {{plain().string(), entry}}}}.dump(1);
  std::string invalid = whole;
  invalid.replace(invalid.find("같은"), 1, "\xff");
  std::string wrong = Json{{"files", {{plain().string(), {{"id", 7}, {"key", key}}}}}}.dump();
  std::string deep = "{\"files\": {\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}}";
  struct Case {
    char const* what;
    std::string bytes;
  } const cases[] = {
      {"invalid byte", invalid},
      {"cut", whole.substr(0, whole.size() - 3)},
      {"member of the wrong type", wrong},
      {"nested 100000 deep", deep},
      {"over the cap", whole + std::string(settings::MAX_LIST_BYTES + 1 - whole.size(), ' ')},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto const& k : fs::directory_iterator(box.data_dir())) fs::remove(k.path());
    box.settings().notices().take();
    testing::write_file(index(), c.bytes);
    EXPECT_EQ(known_stem(box.settings(), job), std::nullopt);
    EXPECT_FALSE(fs::exists(index()));
    expect_kept_aside(c.bytes);
  }
  // The same index whole names the file.
  for (auto const& k : fs::directory_iterator(box.data_dir())) fs::remove(k.path());
  testing::write_file(index(), whole);
  EXPECT_EQ(known_stem(box.settings(), job), plain().stem().string());
  EXPECT_TRUE(kept_aside().empty());
}

TEST_F(SameTitle, ADeepIndexDoesNotStopADownload) {
  std::string const deep = "{\"files\": {\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}}";
  testing::write_file(index(), deep);
  box.settings().notices().take();
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  Json a = finish(m, m.add(srv.url("/a.html"), opts()));
  EXPECT_EQ(a["state"], "done") << a.dump(1);
  EXPECT_EQ(a["files"], Json::array({plain().string()}));
  expect_kept_aside(deep);
  // A new index, the user's alone, that knows the video.
  Json fresh = Json::parse(testing::read_file(index()));
  EXPECT_EQ(fresh["files"][plain().string()]["id"], "a-1") << fresh.dump();
  EXPECT_EQ(fs::status(index()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace vellomi::jobs
