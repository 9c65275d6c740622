// The engine update check against a local stand-in for GitHub's REST API.
#include "engine/update_check.h"
#include "engine/upkeep.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "engine/routes.h"
#include "settings/folders.h"
#include "settings/program_settings.h"
#include "net/http.h"
#include "support/held_reply.h"
#include "support/local_server.h"
#include "support/sandbox.h"
#include "upkeep_fixture.h"
#include "tools/records.h"
#include "tools/status.h"

namespace vellomi::engine {
namespace {

namespace fs = std::filesystem;
using testing::LocalServer;
using testing::Request;
using testing::Response;
using testing::Sandbox;
using tools::UpdateInfo;

// The paths as the local server sees them. NIGHTLY_TAG and COMPARE end in a slash because replies
// are registered for the bare prefix and must also serve the longer path, such as COMPARE +
// "2025.04.30...2025.09.26".
std::string const MAIN_LATEST = "/repos/yt-dlp/yt-dlp/releases/latest";
std::string const NIGHTLY_LATEST = "/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest";
std::string const NIGHTLY_TAG = "/repos/yt-dlp/yt-dlp-nightly-builds/releases/tags/";
std::string const COMPARE = "/repos/yt-dlp/yt-dlp/compare/";

// Builds the commit list of a comparison reply. Expected results depend only on the messages, so
// every entry carries the same placeholder sha.
Json commits_with(std::vector<std::string> const& messages) {
  Json list = Json::array();
  for (auto const& m : messages) list.push_back({{"sha", "0"}, {"commit", {{"message", m}}}});
  return list;
}

// Lets a fake reply wait until the test says so (never longer than a minute).
class Gate {
 public:
  // Returns at once if the gate is open already. Otherwise it gives up after the minute whatever
  // the flag says, so a failed test cannot hold a server handler forever.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }
  void open() {
    {
      // The flag changes under the mutex, so a waiter that has just seen it false cannot miss the
      // notification before it starts to sleep.
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Nothing sets this back to false: once opened, the gate lets every later wait pass for the rest
  // of the test.
  bool open_ = false;
};

// Runs the upkeep against a local server in place of GitHub and an engine that is a scripted fake.
// A test first registers replies and installs an engine, then calls run_check() and compares the
// record and the paths requested. Server, gate and record are fresh for each test.
class UpdateCheck : public UpkeepFixture {
 public:
  void SetUp() override {
    // No tool outside the sandbox: an engine is there only when a test puts one.
    box_.set_env("PATH", (box_.root() / "path").string());
    point_at(*github_);
    box_.tool_cache().clear();
    upkeep_->records().update_update_info([](UpdateInfo& r) { r = UpdateInfo{}; });
  }
  void TearDown() override {
    // This comes before wait_idle(): a check whose reply is held at the gate would otherwise keep
    // the teardown waiting until a timeout ends it.
    gate_.open();
    // A check still running would write into the next test's record.
    upkeep_->wait_idle();
    upkeep_->records().update_update_info([](UpdateInfo& r) { r = UpdateInfo{}; });
    box_.tool_cache().clear();
  }

  settings::Services const& services() { return box_.settings().services(); }

  void point_at(LocalServer const& server) {
    // A new file each time, so the settings are read again for certain.
    fs::path file = box_.root() / ("services-" + std::to_string(++services_files_) + ".json");
    testing::write_file(file, Json{{"github_api_base", server.url("")}}.dump());
    // The variable is set inside the callback, so the new file's path is in place when the
    // services are renewed.
    renew_services([&] { box_.set_env("VELLOMI_SERVICES", file.string()); });
  }

  // The fake tool stands in for an engine build of `version`; the installed
  // yt-dlp has only its own version.
  void engine(std::string const& version) {
    fs::path bin = upkeep_->tools().folders().user_bin;
    fs::create_directories(bin);
    std::error_code ec;
    // create_symlink() throws if the name exists, and a test may install several engines in turn.
    // The error code swallows the case where there was none yet.
    fs::remove(bin / "yt-dlp", ec);
    fs::create_symlink(fs::path(VELLOMI_BIN_DIR) / "vellomi-fake-tool", bin / "yt-dlp");
    // The script lies beside the link and makes the fake print the version, for example "out
    // 2025.08.11".
    testing::write_file(bin / "yt-dlp.script", "out " + version + "\n");
    // Without this, the next check could still see the version of the engine that was just
    // replaced.
    box_.tool_cache().clear();
  }

  // Registering a path again replaces its earlier reply, which the tables of cases rely on. Body
  // and status are captured by copy because the handler outlives this call.
  void reply(std::string const& path, Json const& body, int status = 200) {
    github_->on(path, [body, status](Request const&) { return Response::json(body.dump(), status); });
  }

  // The check runs in the background. check_update() marks the record as checking before it
  // returns, so a forced run over an already checked record does not end the wait early with the
  // old result. Without force, the record must not be checked yet, or no check starts.
  UpdateInfo run_check(bool force = false) {
    upkeep_->check_update(force);
    EXPECT_TRUE(testing::wait_for([&] {
      auto r = upkeep_->records().update_info();
      return r.checked && !r.checking;
    }, 60));
    return upkeep_->records().update_info();
  }

  // Lists the requests in the order they arrived, so comparing the whole list also catches a
  // superfluous, missing or misplaced call.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (auto const& r : github_->requests()) out.push_back(r.path);
    return out;
  }

  int services_files_ = 0;
  std::unique_ptr<LocalServer> github_ = std::make_unique<LocalServer>();
  Gate gate_;
};

// Everything that is not a digit only separates numbers: "v1.20-rc3" gives 1, 20, 3. Leading zeros
// vanish, and text without digits gives an empty key.
TEST(VerTuple, DigitRunsInOrder) {
  std::vector<std::pair<std::string, VersionKey>> cases = {
      {"2025.09.26.232837", {2025, 9, 26, 232837}},
      {"2025.09.26", {2025, 9, 26}},
      {"", {}},
      {"nightly", {}},
      {"v1.20-rc3", {1, 20, 3}},
      {"007", {7}},
  };
  for (auto const& [text, key] : cases) EXPECT_EQ(ver_tuple(text), key) << text;
}

TEST(VerTuple, Ordering) {
  struct Case {
    std::string lower, higher;
  };
  // Numbers are compared as numbers, so 9 is below 10 although "9" sorts after "1" as text. A key
  // that is a prefix of another is the lower one, so an empty key is below every version and a
  // fourth number puts a build above the plain date.
  for (auto const& [lower, higher] : std::vector<Case>{
           {"2025.9.30", "2025.10.1"},
           {"2025.09.26", "2025.09.26.1"},
           {"", "2025.01.01"},
           {"2025.09.26", "2025.10.01"},
           {"2025.09.26.232837", "2025.09.27.000001"},
       }) {
    EXPECT_LT(ver_tuple(lower), ver_tuple(higher)) << lower << " < " << higher;
    // The reverse is checked too, since a faulty comparison could call both sides lower.
    EXPECT_FALSE(ver_tuple(higher) < ver_tuple(lower)) << higher;
  }
  EXPECT_EQ(ver_tuple("2025.09.26"), ver_tuple("2025.9.26"));
}

// Three digits are too few, so the search goes on to the next link; seven are enough. A run of 45
// is cut to 40, the length of a full SHA-1. Upper-case digits do not count, and a null body, a
// missing body or a reply that is no object gives an empty text instead of an exception.
TEST(BuildSha, FirstCommitLinkWithEnoughLowerCaseHex) {
  std::string const hex45(45, 'a');
  std::vector<std::pair<Json, std::string>> cases = {
      {{{"body", "Built from https://github.com/yt-dlp/yt-dlp/commit/0123abc\n"}}, "0123abc"},
      {{{"body", "/commit/abc (short) then /commit/89abcdef01"}}, "89abcdef01"},
      {{{"body", "/commit/" + hex45}}, std::string(40, 'a')},
      {{{"body", "/commit/ABCDEF0123"}}, ""},
      {{{"body", "no link here"}}, ""},
      {{{"body", nullptr}}, ""},
      {{{"tag_name", "x"}}, ""},
      {Json::array(), ""},
  };
  for (auto const& [release, sha] : cases) EXPECT_EQ(build_sha(release), sha) << release.dump();
}

TEST_F(UpdateCheck, GhJsonSendsTheHeadersAndParses) {
  reply("/repos/a/b", {{"tag_name", "한글 태그"}});
  Json doc = gh_json(services(), "repos/a/b");
  EXPECT_EQ(doc["tag_name"], "한글 태그");
  auto requests = github_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/repos/a/b");
  EXPECT_EQ(requests[0].header("user-agent"), "vellomi/4.5.2");
  EXPECT_EQ(requests[0].header("accept"), "application/vnd.github+json");
  // A header that was not sent reads as empty: the request carries no credentials.
  EXPECT_EQ(requests[0].header("authorization"), "");
}

TEST_F(UpdateCheck, GhJsonFailureKinds) {
  // GitHub's own message must reach the error text, so the user can tell a rate limit from another
  // 403.
  github_->on("/limited", [](Request const&) {
    return Response::json(R"({"message":"API rate limit exceeded"})", 403);
  });
  github_->on("/broken", [](Request const&) { return Response::json("{not json", 200); });
  // The two bytes begin a three-byte UTF-8 character whose last byte is missing. The JSON around
  // them is well formed, so the refusal comes from the encoding alone.
  github_->on("/truncated-utf8", [](Request const&) { return Response::json("{\"a\":\"\xed\x95\"}", 200); });
  github_->on("/slow", [this](Request const&) {
    gate_.wait();
    return Response::json("{}");
  });

  // Turns a call's failure into its name and text. A call that succeeds gives two empty strings,
  // which match none of the expected names, so a missing failure shows up as a mismatch.
  auto kind_of = [](std::function<void()> const& call) -> std::pair<std::string, std::string> {
    try {
      call();
    } catch (Error const& e) {
      return {std::string(failure_name(e.kind())), e.what()};
    }
    return {"", ""};
  };
  auto limited = kind_of([this] { gh_json(services(), "limited"); });
  EXPECT_EQ(limited.first, "HTTPError");
  EXPECT_EQ(limited.second, "HTTP Error 403: API rate limit exceeded");
  EXPECT_EQ(kind_of([this] { gh_json(services(), "broken"); }).first, "JSONDecodeError");
  EXPECT_EQ(kind_of([this] { gh_json(services(), "truncated-utf8"); }).first, "JSONDecodeError");
  // The third argument is the timeout in seconds; the handler stays at the gate well beyond it.
  EXPECT_EQ(kind_of([this] { gh_json(services(), "slow", 1); }).first, "TimeoutError");
  gate_.open();

  // A port that is bound but not listening refuses the connection.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one at bind(), and getsockname() reads it
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  fs::path file = box_.root() / "refused.json";
  testing::write_file(file, Json{{"github_api_base", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))}}.dump());
  renew_services([&] { box_.set_env("VELLOMI_SERVICES", file.string()); });
  // The socket stays open until after this call, so no other program can take the port and answer
  // on it.
  EXPECT_EQ(kind_of([this] { gh_json(services(), "repos/a/b"); }).first, "URLError");
  ::close(fd);
}

// A commit counts when its message holds a YouTube hint, whatever its case. Each note is the
// trimmed first line of a message, and at most six are kept while the count goes on. A changed
// path alone gives one general note. A list known to be incomplete gives "unknown" rather than
// "none".
TEST_F(UpdateCheck, YoutubeChangesOfTheStableChannel) {
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("[ie/vimeo] Fix " + std::to_string(i));
  // Three of the twelve are hits: this one has a body that must not appear in the note, the next
  // has spaces to trim and mixed case, and the last matches through jsinterp instead of the site's
  // name.
  twelve[2] = "[youtube] Fix signature\n\nlong explanation mentioning nothing";
  twelve[5] = "  [ie/YouTube:tab] Support shorts  ";
  twelve[9] = "[jsinterp] Handle new operator";

  std::vector<std::string> nine_hits;
  // Nine hits must give a count of 9 but only the first six notes.
  for (int i = 0; i < 9; ++i) nine_hits.push_back("[youtube] change " + std::to_string(i));
  std::vector<std::string> expect_six(nine_hits.begin(), nine_hits.begin() + 6);

  Json others = commits_with({"[ie/vimeo] Fix", "[cleanup] Misc", "Youtu.be is not a hint"});
  Json many = Json::array();
  // Fewer commits than the stated total of 400 and none of them a hit: the missing 150 might hold
  // one, so the answer must be "unknown" with 250/400 in its note.
  for (int i = 0; i < 250; ++i) many.push_back({{"commit", {{"message", "[ie/other] " + std::to_string(i)}}}});

  struct Case {
    std::string name;
    Json compare;
    int status;
    YoutubeChanges expected;
  };
  std::vector<Case> cases = {
      {"three hits of twelve",
       {{"total_commits", 12}, {"commits", commits_with(twelve)}, {"files", Json::array()}},
       200,
       {"yes", 3, {"[youtube] Fix signature", "[ie/YouTube:tab] Support shorts", "[jsinterp] Handle new operator"}}},
      {"nine hits, six notes",
       {{"total_commits", 9}, {"commits", commits_with(nine_hits)}, {"files", Json::array()}},
       200,
       {"yes", 9, expect_six}},
      {"only a path matches",
       {{"total_commits", 3},
        {"commits", others},
        {"files", Json::array({{{"filename", "README.md"}}, {{"filename", "yt_dlp/extractor/youtube/_video.py"}}})}},
       200,
       {"yes", 1, {"유튜브 관련 파일이 바뀌었습니다."}}},
      {"paths are compared case-sensitively",
       {{"total_commits", 3}, {"commits", others}, {"files", Json::array({{{"filename", "yt_dlp/JSInterp.py"}}})}},
       200,
       {"none", 0, {}}},
      {"no files member, no commits", Json::object(), 200, {"unknown", 0, {"변경 목록이 잘렸습니다(0/0)."}}},
      {"list cut short",
       {{"total_commits", 400}, {"commits", many}, {"files", Json::array()}},
       200,
       {"unknown", 0, {"변경 목록이 잘렸습니다(250/400)."}}},
      {"total missing counts the list",
       {{"commits", others}, {"files", Json::array()}},
       200,
       {"none", 0, {}}},
      {"nothing about YouTube",
       {{"total_commits", 3}, {"commits", others}, {"files", Json::array({{{"filename", "yt_dlp/extractor/vimeo.py"}}})}},
       200,
       {"none", 0, {}}},
      {"comparison refused", {{"message", "Not Found"}}, 404, {"unknown", 0, {"확인 실패: HTTPError"}}},
  };
  for (auto const& c : cases) {
    reply(COMPARE, c.compare, c.status);
    // The tag comes with a space before it and a newline after it; the path check below the loop
    // shows that both are gone from the request.
    EXPECT_EQ(youtube_changes(services(), YT_REPO_MAIN, "2025.04.30", {{"tag_name", " 2025.09.26\n"}}), c.expected) << c.name;
  }
  for (auto const& path : paths()) EXPECT_EQ(path, COMPARE + "2025.04.30...2025.09.26");

  // A reply with status 200 that is not JSON counts as a failed comparison, not as an empty one.
  github_->on(COMPARE, [](Request const&) { return Response::json("<html>", 200); });
  EXPECT_EQ(youtube_changes(services(), YT_REPO_MAIN, "2025.04.30", {{"tag_name", "2025.09.26"}}),
            (YoutubeChanges{"unknown", 0, {"확인 실패: JSONDecodeError"}}));
  EXPECT_EQ(youtube_changes(services(), YT_REPO_MAIN, "2025.04.30", {{"name", "no tag"}}),
            (YoutubeChanges{"unknown", 0, {"빌드 커밋 정보를 찾지 못했습니다."}}));
}

// Nightly tags do not exist in the main repository, so the comparison runs between the commits the
// builds were made from. One is read from the running build's release, the other from the latest
// release's body: aaaa1111...bbbb2222cccc.
TEST_F(UpdateCheck, YoutubeChangesOfTheNightlyChannel) {
  std::string const current = "2025.09.26.232837";
  Json latest = {{"tag_name", "2025.10.02.001122"},
                 {"body", "Generated from https://github.com/yt-dlp/yt-dlp/commit/bbbb2222cccc"}};
  reply(NIGHTLY_TAG + current, {{"body", "from yt-dlp/yt-dlp/commit/aaaa1111 upstream"}});
  reply(COMPARE, {{"total_commits", 1}, {"commits", commits_with({"[youtube] Fix n"})}, {"files", Json::array()}});
  EXPECT_EQ(youtube_changes(services(), YT_REPO_NIGHTLY, current, latest), (YoutubeChanges{"yes", 1, {"[youtube] Fix n"}}));
  // The running build's release is fetched first, because its commit is the left side of the
  // comparison.
  EXPECT_EQ(paths(), (std::vector<std::string>{NIGHTLY_TAG + current, COMPARE + "aaaa1111...bbbb2222cccc"}));

  // The latest build names no commit.
  EXPECT_EQ(youtube_changes(services(), YT_REPO_NIGHTLY, current, {{"tag_name", "2025.10.02.001122"}, {"body", "notes"}}),
            (YoutubeChanges{"unknown", 0, {"빌드 커밋 정보를 찾지 못했습니다."}}));
  // No release for the running build.
  github_->force_status(NIGHTLY_TAG + current, 404);
  EXPECT_EQ(youtube_changes(services(), YT_REPO_NIGHTLY, current, latest),
            (YoutubeChanges{"unknown", 0, {"확인 실패: HTTPError"}}));
}

TEST_F(UpdateCheck, VersionTextStaysInsideItsPathSegment) {
  // The version comes from the tool's output; odd text must not pick another API path.
  reply(NIGHTLY_TAG, {{"body", ""}});
  // The empty body names no commit, so the work ends after this one request and the count below
  // can be exact.
  youtube_changes(services(), YT_REPO_NIGHTLY, "1.2.3.4/../../x?y#z", {{"body", "/commit/bbbb2222"}});
  ASSERT_EQ(github_->requests().size(), 1u);
  // The raw target is compared because the escapes matter here: an unescaped slash would climb to
  // another path, and ? or # would cut the version short.
  EXPECT_EQ(github_->requests()[0].target, NIGHTLY_TAG + "1.2.3.4%2F..%2F..%2Fx%3Fy%23z");
}

// Whole checks: the engine's version picks the channel, the record gets the outcome.
TEST_F(UpdateCheck, ChecksFillTheRecord) {
  Json main_latest = {{"tag_name", "2025.09.26"}};
  Json yt_compare = {{"total_commits", 2}, {"commits", commits_with({"[youtube] A", "[ie/x] B"})}, {"files", Json::array()}};
  Json other_compare = {{"total_commits", 1}, {"commits", commits_with({"[ie/x] B"})}, {"files", Json::array()}};
  // Each case gives the installed engine, GitHub's replies, the whole record expected and the
  // exact requests in order. An engine that is missing, equal or newer ends after one request with
  // "same". An older one is outdated only if YouTube changes were found or could not be ruled out.
  struct Case {
    std::string name;
    std::optional<std::string> engine;  // nullopt: no engine installed
    std::function<void(UpdateCheck&)> github;
    UpdateInfo expected;
    std::vector<std::string> requested;
  };
  std::vector<Case> cases = {
      {"stable engine, same tag",
       "2025.09.26",
       [&](UpdateCheck& t) { t.reply(MAIN_LATEST, main_latest); },
       {.checked = true, .latest = "2025.09.26", .yt_state = "same"},
       {MAIN_LATEST}},
      {"engine newer than the latest tag",
       "2025.10.01",
       [&](UpdateCheck& t) { t.reply(MAIN_LATEST, main_latest); },
       {.checked = true, .latest = "2025.09.26", .yt_state = "same"},
       {MAIN_LATEST}},
      {"no engine",
       std::nullopt,
       [&](UpdateCheck& t) { t.reply(MAIN_LATEST, main_latest); },
       {.checked = true, .latest = "2025.09.26", .yt_state = "same"},
       {MAIN_LATEST}},
      {"older stable engine with YouTube changes",
       "2025.08.11",
       [&](UpdateCheck& t) {
         // The tag has spaces around it here, while the record and the comparison path must both
         // hold it without them.
         t.reply(MAIN_LATEST, {{"tag_name", "  2025.09.26 "}});
         t.reply(COMPARE, yt_compare);
       },
       {.checked = true, .latest = "2025.09.26", .outdated = true, .yt_state = "yes", .yt_count = 1, .yt_notes = {"[youtube] A"}},
       {MAIN_LATEST, COMPARE + "2025.08.11...2025.09.26"}},
      {"older stable engine, nothing about YouTube",
       "2025.08.11",
       [&](UpdateCheck& t) {
         t.reply(MAIN_LATEST, main_latest);
         t.reply(COMPARE, other_compare);
       },
       {.checked = true, .latest = "2025.09.26", .outdated = false, .yt_state = "none"},
       {MAIN_LATEST, COMPARE + "2025.08.11...2025.09.26"}},
      {"counting fails: suggest the update anyway",
       "2025.08.11",
       [&](UpdateCheck& t) {
         t.reply(MAIN_LATEST, main_latest);
         // A failed comparison leaves the check itself successful: the failure goes into the notes
         // and error stays empty.
         t.reply(COMPARE, {{"message", "Server Error"}}, 502);
       },
       {.checked = true, .latest = "2025.09.26", .outdated = true, .yt_state = "unknown", .yt_notes = {"확인 실패: HTTPError"}},
       {MAIN_LATEST, COMPARE + "2025.08.11...2025.09.26"}},
      {"nightly engine",
       "2025.09.26.232837",
       [&](UpdateCheck& t) {
         // The fourth number in the engine's version selects the nightly repository; three numbers
         // select the main one.
         t.reply(NIGHTLY_LATEST, {{"tag_name", "2025.10.02.001122"}, {"body", "/commit/bbbb2222"}});
         t.reply(NIGHTLY_TAG, {{"tag_name", "2025.09.26.232837"}, {"body", "/commit/aaaa1111"}});
         t.reply(COMPARE, yt_compare);
       },
       {.checked = true, .latest = "2025.10.02.001122", .outdated = true, .yt_state = "yes", .yt_count = 1, .yt_notes = {"[youtube] A"}},
       {NIGHTLY_LATEST, NIGHTLY_TAG + "2025.09.26.232837", COMPARE + "aaaa1111...bbbb2222"}},
      {"nightly build without a commit link",
       "2025.09.26.232837",
       [&](UpdateCheck& t) {
         // The running build's release is still fetched although the latest names no commit, but
         // no comparison follows.
         t.reply(NIGHTLY_LATEST, {{"tag_name", "2025.10.02.001122"}, {"body", "no link"}});
         t.reply(NIGHTLY_TAG, {{"body", "/commit/aaaa1111"}});
       },
       {.checked = true, .latest = "2025.10.02.001122", .outdated = true, .yt_state = "unknown", .yt_notes = {"빌드 커밋 정보를 찾지 못했습니다."}},
       {NIGHTLY_LATEST, NIGHTLY_TAG + "2025.09.26.232837"}},
      {"nightly engine, same build",
       "2025.09.26.232837",
       [&](UpdateCheck& t) { t.reply(NIGHTLY_LATEST, {{"tag_name", "2025.09.26.232837"}}); },
       {.checked = true, .latest = "2025.09.26.232837", .yt_state = "same"},
       {NIGHTLY_LATEST}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so paths() lists only this case's requests and no earlier reply
    // can answer. The previous check has ended by then, since run_check() waited for it.
    github_ = std::make_unique<LocalServer>();
    point_at(*github_);
    if (c.engine) {
      engine(*c.engine);
    } else {
      std::error_code ec;
      // Removing the link is enough to have no engine, because SetUp() pointed PATH into the
      // sandbox. The error code allows for a link that is not there.
      fs::remove(upkeep_->tools().folders().user_bin / "yt-dlp", ec);
      box_.tool_cache().clear();
    }
    c.github(*this);
    // What an earlier result left behind is replaced as a whole.
    upkeep_->records().update_update_info([](UpdateInfo& r) {
      // checked is left false here; otherwise the unforced check below would not start.
      r = UpdateInfo{.latest = "old", .outdated = true, .yt_state = "yes", .yt_count = 4, .yt_notes = {"old"}};
    });
    UpdateInfo r = run_check();
    // The status read by the check also tells which kind of engine it found.
    UpdateInfo expected = c.expected;
    expected.ytdlp_build = c.engine ? "standalone" : "";
    // Comparing the JSON covers all the fields it writes in one step and prints both records on a
    // mismatch.
    EXPECT_EQ(tools::to_json(r), tools::to_json(expected));
    EXPECT_EQ(paths(), c.requested);
  }
}

TEST_F(UpdateCheck, RealEngineUsesTheStableChannel) {
  // The installed yt-dlp (a stable build with three numbers) on PATH.
  box_.set_env("PATH", "/usr/bin:/bin");
  box_.tool_cache().clear();
  std::string version = box_.tool_cache().status()["ytdlp_version"];
  // Three numbers are required because they select the stable channel; with a fourth the check
  // would ask the nightly repository and the paths below would differ.
  ASSERT_EQ(ver_tuple(version).size(), 3u) << version;
  // A date far ahead, so that the installed engine counts as older whatever its version.
  reply(MAIN_LATEST, {{"tag_name", "2099.01.01"}});
  reply(COMPARE, {{"total_commits", 1}, {"commits", commits_with({"[ie/youtube] Fix"})}, {"files", Json::array()}});
  UpdateInfo r = run_check();
  EXPECT_EQ(r.yt_state, "yes");
  EXPECT_TRUE(r.outdated);
  EXPECT_EQ(paths(), (std::vector<std::string>{MAIN_LATEST, COMPARE + version + "...2099.01.01"}));
}

TEST_F(UpdateCheck, FailedCheckKeepsTheLastResult) {
  engine("2025.08.11");
  // Values unlike anything a check here would produce, so a field that was overwritten or cleared
  // shows up.
  UpdateInfo before{.latest = "2025.09.01", .outdated = true, .yt_state = "unknown", .yt_notes = {"확인 실패: URLError"}};
  struct Case {
    std::string name;
    std::function<void()> github;
    std::string error;
  };
  std::vector<Case> cases = {
      {"no tag", [&] { reply(MAIN_LATEST, {{"name", "x"}}); }, "ValueError: 최신 버전 정보를 읽지 못했습니다."},
      {"blank tag", [&] { reply(MAIN_LATEST, {{"tag_name", "  "}}); }, "ValueError: 최신 버전 정보를 읽지 못했습니다."},
      {"not an object", [&] { reply(MAIN_LATEST, Json::array({1, 2})); }, "ValueError: 최신 버전 정보를 읽지 못했습니다."},
      {"rate limit",
       [&] { reply(MAIN_LATEST, {{"message", "API rate limit exceeded"}}, 403); },
       "HTTPError: HTTP Error 403: API rate limit exceeded"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    c.github();
    // Restored before each case, so one case's error cannot pass for the next one's. checked
    // becomes false again, which run_check() waits on.
    upkeep_->records().update_update_info([&](UpdateInfo& r) { r = before; });
    UpdateInfo r = run_check(true);
    // Only three things may differ after a failure: the check counts as done, the error is set,
    // and the kind of engine is filled in. The previous version, verdict and notes stay.
    UpdateInfo expected = before;
    expected.checked = true;
    expected.error = c.error;
    expected.ytdlp_build = "standalone";
    EXPECT_EQ(tools::to_json(r), tools::to_json(expected));
  }
  // A later success clears the error.
  reply(MAIN_LATEST, {{"tag_name", "2025.08.11"}});
  // The tag now equals the engine's version, so the verdict is "same" and no comparison is needed.
  UpdateInfo ok = run_check(true);
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.yt_state, "same");
}

TEST_F(UpdateCheck, OneCheckAtATime) {
  engine("2025.09.26");
  github_->on(MAIN_LATEST, [this](Request const&) {
    gate_.wait();
    return Response::json(R"({"tag_name":"2025.09.26"})");
  });

  // Many first requests at once start one check.
  std::vector<std::thread> callers;
  // All eight calls find an unchecked record; only the first to mark it as checking may start the
  // work.
  for (int i = 0; i < 8; ++i) callers.emplace_back([this] { upkeep_->check_update(); });
  for (auto& t : callers) t.join();
  EXPECT_TRUE(upkeep_->records().update_info().checking);
  // The record says checking before the request goes out, so the test waits for the request to
  // arrive at the gate.
  ASSERT_TRUE(testing::wait_for([&] { return github_->hits(MAIN_LATEST) == 1; }));

  // A forced check while one runs starts none; the route answers at once.
  RouteReply reply = route_check_update(*upkeep_, Json::object());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.dump(), R"({"ok":true})");
  upkeep_->check_update(true);
  // Neither the route nor the forced call may finish or replace the running check while its reply
  // is held.
  EXPECT_FALSE(upkeep_->records().update_info().checked);

  gate_.open();
  ASSERT_TRUE(testing::wait_for([this] { return !upkeep_->records().update_info().checking; }));
  EXPECT_TRUE(upkeep_->records().update_info().checked);

  // The result stands: no new check without force.
  upkeep_->check_update();
  EXPECT_FALSE(upkeep_->records().update_info().checking);

  // The route forces one.
  route_check_update(*upkeep_, Json::object());
  EXPECT_TRUE(upkeep_->records().update_info().checking);
  ASSERT_TRUE(testing::wait_for([this] { return !upkeep_->records().update_info().checking; }));
  // Two requests in all: the held check and the one the route forced at the end. The eight
  // callers, both calls during the run and the unforced call after it added none.
  EXPECT_EQ(github_->hits(MAIN_LATEST), 2);
  EXPECT_EQ(upkeep_->records().update_info().yt_state, "same");
}

TEST_F(UpdateCheck, ResetKeepsARunningCheck) {
  engine("2025.09.26");
  github_->on(MAIN_LATEST, [this](Request const&) {
    gate_.wait();
    return Response::json(R"({"tag_name":"2025.10.01"})");
  });
  upkeep_->records().update_update_info([](UpdateInfo& r) {
    r = UpdateInfo{.checked = true, .latest = "x", .outdated = true, .error = "e", .yt_state = "yes", .yt_count = 2, .yt_notes = {"n"}};
  });
  upkeep_->check_update(true);
  reset_update_info(upkeep_->records());
  // Everything is cleared except checking. Were that cleared too, the next request would start a
  // second check beside the running one.
  UpdateInfo expected{.checking = true};
  EXPECT_EQ(tools::to_json(upkeep_->records().update_info()), tools::to_json(expected));

  // The reset asks for a check, which waits for the running one's result.
  upkeep_->check_update(true);
  gate_.open();
  ASSERT_TRUE(testing::wait_for([this] { return !upkeep_->records().update_info().checking; }));
  EXPECT_EQ(github_->hits(MAIN_LATEST), 1);
  // The running check still writes its result into the record after the reset. Only the version is
  // looked at, because no comparison reply is registered here.
  EXPECT_EQ(upkeep_->records().update_info().latest, "2025.10.01");
}

TEST_F(UpdateCheck, ADeepCompareReplyIsRefusedNotACrash) {
  engine("2025.04.30");
  reply(MAIN_LATEST, {{"tag_name", "2025.09.26"}});
  // The brackets balance, so this is well-formed JSON and only its depth of 100000 can be the
  // reason to refuse it. A parser that recursed without a limit would run out of stack.
  std::string deep = R"({"total_commits":1,"commits":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  github_->on(COMPARE, [deep](Request const&) { return Response::json(deep); });
  UpdateInfo info = run_check();
  // The release was read, so the check counts as successful; the refused reply only makes the
  // YouTube verdict unknown.
  EXPECT_EQ(info.error, "");
  EXPECT_EQ(info.latest, "2025.09.26");
  EXPECT_EQ(info.yt_state, "unknown");
  EXPECT_EQ(info.yt_notes, std::vector<std::string>{"확인 실패: JSONDecodeError"});
}

TEST_F(UpdateCheck, ADrippingServerEndsAtTheDeadline) {
  // A byte every tenth of a second passes every wait for data.
  github_->on("/drip", [](Request const&) { return Response::json(std::string(100000, ' ') + "{}"); });
  github_->throttle("/drip", 2);
  try {
    // The last argument limits the whole call to 1.5 seconds, apart from GH_TIMEOUT. The body
    // would parse if it were read to its end, since JSON allows leading spaces, so only the
    // deadline can cause the failure.
    gh_json(services(), "drip", GH_TIMEOUT, {}, std::chrono::milliseconds(1500));
    FAIL() << "no failure";
  } catch (net::NetError const& e) {
    // The fault names the overall deadline, while the kind is the general timeout that callers
    // see.
    EXPECT_EQ(e.fault(), net::Fault::deadline);
    EXPECT_EQ(e.kind(), Failure::timeout);
  }
}

TEST_F(UpdateCheck, AnUpkeepAsksTheGithubOfTheSettingsItWasBuiltWith) {
  engine("2025.09.26");
  reply(MAIN_LATEST, {{"tag_name", "2025.09.26"}});
  settings::ProgramSettings own;  // read while the services name github_
  // It shares the fixture's tool cache, and so finds the same fake engine, but has its own
  // services and its own records.
  Upkeep upkeep(box_.tool_cache(), own.services());
  // Settings built later name another server: they are another program's.
  LocalServer other;
  renew_services([&] {
    fs::path file = box_.root() / "other.json";
    testing::write_file(file, Json{{"github_api_base", other.url("")}}.dump());
    box_.set_env("VELLOMI_SERVICES", file.string());
  });
  upkeep.check_update(true);
  ASSERT_TRUE(testing::wait_for([&] {
    auto r = upkeep.records().update_info();
    return r.checked && !r.checking;
  }, 60));
  EXPECT_EQ(upkeep.records().update_info().latest, "2025.09.26");
  EXPECT_EQ(github_->hits(MAIN_LATEST), 1);
  // Checked as well as the hit above: the changed environment must not draw even one request to
  // the other server.
  EXPECT_EQ(other.requests().size(), 0u);
}

TEST_F(UpdateCheck, UpkeepEndsACheckThatWaitsForGithub) {
  testing::HeldReply held;
  github_->on(MAIN_LATEST, held.handler());
  engine("2025.04.30");
  upkeep_->check_update(true);
  // The stop must meet a check that is already waiting for its reply, not one that has yet to send
  // its request.
  ASSERT_TRUE(held.wait_for_request());
  // What the destructor does, so the records it owned can be read after.
  auto gone = std::async(std::launch::async, [this] {
    // The order matters: wait_idle() alone would wait for a reply that is being held back.
    upkeep_->request_stop();
    upkeep_->wait_idle();
  });
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(upkeep_->records().update_info().checking);
  // The stopped upkeep is replaced, so that TearDown() works on a fresh one.
  upkeep_ = new_upkeep();
}

}  // namespace
}  // namespace vellomi::engine
