// A video addressed by its file takes the plain name "{title}.{ext}" when its
// job ends, whatever characters the title has: Korean with a space, and the
// characters the name gives other forms. Real yt-dlp against files on a
// local server (the generic extractor takes title and id from the file name).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "jobs/manager.h"
#include "local_jobs.h"
#include "support/media.h"

namespace vellomi::jobs {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::wait_for;

// The address of a served file: every byte but ASCII letters, digits and ".-_" escaped.
std::string escaped(std::string const& name) {
  static char const HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

struct PlainNames : testing::LocalJobs {
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (auto const& e : fs::directory_iterator(out)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }

  // A job for the served file "v/{title}.mp4", run to its end.
  Json run(Manager& m, std::string const& title) {
    testing::Mp4Options o;
    o.seconds = 2;
    testing::make_mp4(www / "v" / (title + ".mp4"), o);
    auto job = m.add(srv.url("/v/" + escaped(title) + ".mp4"), opts());
    EXPECT_TRUE(wait_for([&] { return finished(*job); }, 180));
    return job->as_dict();
  }
};

TEST_F(PlainNames, AKoreanTitleWithASpace) {
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  Json d = run(m, "산책 영상");
  EXPECT_EQ(d["state"], "done") << d.dump(1);
  EXPECT_EQ(d["phase"], "완료") << d.dump(1);
  EXPECT_EQ(d["title"], "산책 영상");
  EXPECT_EQ(d["files"], Json::array({(out / "산책 영상.mp4").string()})) << d.dump(1);
  EXPECT_EQ(names(), std::vector<std::string>{"산책 영상.mp4"});
}

TEST_F(PlainNames, TitlesWhoseNameDiffersFromThem) {
  // (title, the name its file ends with): the id, taken from the same file
  // name, stands in the working name with the same forms and cut.
  std::pair<std::string, std::string> const cases[] = {
      {"영상", "영상.mp4"},
      {"왜? 정말: 그래", "왜？ 정말： 그래.mp4"},
      {"a*b \"c\" <d>|e", "a＊b ＂c＂ ＜d＞｜e.mp4"},
      // Longer than the id's bytes in the name: cut inside a character.
      {"가나다라마바사아자차카타파하가나", "가나다라마바사아자차카타파하가나.mp4"},
  };
  Manager m(box.settings(), box.tool_cache(), 2, parts());
  std::vector<std::string> expected_names;
  for (auto const& [title, name] : cases) {
    Json d = run(m, title);
    EXPECT_EQ(d["state"], "done") << d.dump(1);
    EXPECT_EQ(d["phase"], "완료") << d.dump(1);
    EXPECT_EQ(d["title"], title);
    EXPECT_EQ(d["files"], Json::array({(out / name).string()})) << d.dump(1);
    expected_names.push_back(name);
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(names(), expected_names);
}

}  // namespace
}  // namespace vellomi::jobs
