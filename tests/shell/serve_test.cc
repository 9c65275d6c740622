// The headless engine as a user's process sees it: address first, one
// instance per user, orderly stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>

#include <filesystem>

#include "core/json.h"
#include "engine_fixture.h"
#include "platform/process.h"
#include "support/http_client.h"
#include "server/raw_http.h"
#include "server/server.h"
#include "support/procs.h"
#include "support/sandbox.h"

namespace vellomi {
namespace {

using platform::ChildProcess;
namespace fs = std::filesystem;

class Serve : public testing::EngineTest {};

TEST_F(Serve, PrintsAddressFirstServesAndStopsOnSigterm) {
  ChildProcess p = start();
  std::string line;
  // The tests take this first line as the sign that the engine is ready, and send their requests
  // afterwards without retrying.
  ASSERT_TRUE(p.read_line(line));
  auto address = testing::parse_page_address(line);
  ASSERT_GT(address.port, 0) << line;
  // Rebuilt from the parsed port and token, so the line may hold nothing else. The token sits
  // after #, a part of the address that browsers keep to themselves and do not send in a request.
  EXPECT_EQ(line, "http://127.0.0.1:" + std::to_string(address.port) + "/#t=" + address.token + "\n");
  EXPECT_EQ(address.token.size(), 64u);
  // The sandbox's VELLOMI_PORT=0: a port the system picks, never the product's own.
  EXPECT_TRUE(address.port < server::FIRST_PORT || address.port >= server::FIRST_PORT + server::PORT_TRIES)
      << address.port;
  testing::Api api(address);

  auto reply = api.get("/api/config");
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json body = Json::parse(reply.body);
  EXPECT_EQ(body["ok"], true);
  fs::path outdir = box.home() / "Downloads" / "Vellomi";
  EXPECT_EQ(body["config"]["outdir"], outdir.string());
  EXPECT_TRUE(fs::is_directory(outdir)) << "serving creates the download folder";
  EXPECT_TRUE(fs::is_directory(box.data_dir()));

  ::kill(p.pid(), SIGTERM);
  auto code = p.wait_for(60);
  ASSERT_TRUE(code.has_value()) << "did not stop on SIGTERM";
  // Code 0 means the engine left through its own exit; a process killed outright by the signal
  // would have no such code.
  EXPECT_EQ(*code, 0);
}

TEST_F(Serve, SecondInstanceShowsNoticeAndLeavesFirstAlone) {
  ChildProcess first = start();
  std::string line;
  ASSERT_TRUE(first.read_line(line));
  testing::Api api(testing::parse_page_address(line));
  ASSERT_GT(api.port, 0);

  // Captures standard error, where the notice goes; the first engine's is passed through to the
  // test's own.
  ChildProcess second = start(true);
  auto out = second.communicate(60);
  auto code = second.wait_for(60);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(out.out, "") << "a second instance must not serve";
  EXPECT_NE(out.err.find("Vellomi이(가) 이미 실행 중입니다.\n열려 있는 창을 사용해 주세요."), std::string::npos)
      << out.err;

  EXPECT_EQ(api.get("/api/tools").status, 200);
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait_for(60).value_or(-1), 0);
}

// The lock lives in the data folder, which only the user can write: a start
// with or without a runtime folder finds the engine any other start runs.
TEST_F(Serve, SecondStartFindsTheRunningEngineWhateverTheRuntimeFolder) {
  fs::path const run = box.root() / "run";
  struct Case {
    char const* what;
    bool first_has_runtime, second_has_runtime;
  } const cases[] = {
      {"neither has one", false, false},
      {"only the first", true, false},
      {"only the second", false, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // nullopt takes the variable away altogether. A child gets its environment when it starts, so
    // the change made later for the second does not reach the first.
    auto runtime = [&](bool has) { return has ? std::optional<std::string>(run.string()) : std::nullopt; };
    box.set_env("XDG_RUNTIME_DIR", runtime(c.first_has_runtime));
    ChildProcess first = start();
    std::string line;
    ASSERT_TRUE(first.read_line(line));
    testing::Api api(testing::parse_page_address(line));
    ASSERT_GT(api.port, 0);

    box.set_env("XDG_RUNTIME_DIR", runtime(c.second_has_runtime));
    ChildProcess second = start(true);
    auto out = second.communicate(60);
    EXPECT_EQ(second.wait_for(60).value_or(-1), 0);
    EXPECT_EQ(out.out, "") << "a second instance must not serve";
    EXPECT_NE(out.err.find("이미 실행 중입니다"), std::string::npos) << out.err;

    EXPECT_TRUE(fs::exists(box.data_dir() / "vellomi_single_instance.lock"));
    EXPECT_TRUE(fs::is_empty(run));
    // Fails for an entry with an extension, such as .lock; names without one are let through.
    for (auto const& e : fs::directory_iterator(box.tmp()))
      EXPECT_EQ(e.path().extension(), fs::path()) << "no lock in the shared temporary folder: " << e.path();
    EXPECT_EQ(api.get("/api/tools").status, 200);
    ::kill(first.pid(), SIGTERM);
    // The first engine must be gone before the next case, which expects its own first start to
    // serve.
    EXPECT_EQ(first.wait_for(60).value_or(-1), 0);
  }
}

// What an older version left readable is the user's alone after a start, and
// a job list it cannot read whole is kept aside and named on the screen once.
TEST_F(Serve, StartKeepsTheDataFolderPrivateAndNamesADamagedList) {
  fs::path const d = box.data_dir();
  fs::create_directories(d / "bin");
  testing::write_file(d / "config.json", R"({"quality": "720"})");
  // Cut in the middle of a key, so the list cannot be parsed. config.json beside it is whole and
  // must still be honoured, which quality 720 shows below.
  testing::write_file(d / "jobs.json", "{\"jobs\": [{\"id\": \"a\", \"url\": \"http://127.0.0.1:9/a\", \"st");
  testing::write_file(d / "bin" / "program", "#!/bin/sh\n");
  // Access bits before the start and after it. Group and others lose theirs; the program keeps the
  // owner's right to run, 0755 to 0700, while the plain file goes from 0644 to 0600.
  struct Entry {
    fs::path path;
    fs::perms before, after;
  } const entries[] = {
      {d, fs::perms(0755), fs::perms(0700)},
      {d / "config.json", fs::perms(0644), fs::perms(0600)},
      {d / "bin", fs::perms(0755), fs::perms(0700)},
      {d / "bin" / "program", fs::perms(0755), fs::perms(0700)},
  };
  for (auto const& e : entries) fs::permissions(e.path, e.before);

  ChildProcess p = start();
  std::string line;
  ASSERT_TRUE(p.read_line(line));
  testing::Api api(testing::parse_page_address(line));
  ASSERT_GT(api.port, 0);
  // Checked right after the address line, without waiting: the mending must be done before the
  // engine announces itself.
  for (auto const& e : entries) EXPECT_EQ(fs::status(e.path).permissions(), e.after) << e.path;

  std::vector<fs::path> kept;
  for (auto const& e : fs::directory_iterator(d))
    if (e.path().filename().string().starts_with("jobs.json.damaged-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  // Has to be the first request: answers hand over the waiting notices and clear them, so
  // /api/tools asked earlier would have taken this one.
  auto reply = api.get("/api/config");
  ASSERT_EQ(reply.status, 200);
  Json body = Json::parse(reply.body);
  EXPECT_EQ(body["config"]["quality"], "720");
  EXPECT_EQ(body["notices"],
            Json::array({"작업 목록 파일이 손상되어 따로 보관하고 새로 시작합니다: " + kept[0].string()}));
  EXPECT_EQ(Json::parse(api.get("/api/tools").body)["notices"], Json::array()) << "each notice comes once";

  // Files the engine writes now are the user's alone from the start.
  ASSERT_EQ(api.post("/api/config", R"({"quality":"480"})").status, 200);
  // The damaged list was moved aside at the start, so a jobs.json here is a new one. It appears in
  // the engine's own time, hence the polling.
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(d / "jobs.json"); }));
  for (char const* name : {"config.json", "jobs.json"})
    EXPECT_EQ(fs::status(d / name).permissions(), fs::perms(0600)) << name;
  ::kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_for(60).value_or(-1), 0);
}

TEST_F(Serve, NextStartAfterStopRunsAgainWithANewToken) {
  std::vector<testing::PageAddress> starts;
  for (int round = 0; round < 2; ++round) {
    ChildProcess p = start();
    std::string line;
    ASSERT_TRUE(p.read_line(line)) << "round " << round;
    starts.push_back(testing::parse_page_address(line));
    ASSERT_GT(starts.back().port, 0);
    if (round == 1) {
      // The token of the earlier start opens nothing.
      testing::Api stale(starts.back().port, starts.front().token);
      // Sent to the port now in use, so the 403 is due to the old token alone; the next line gets
      // 200 from the same port with the new one.
      EXPECT_EQ(stale.get("/api/config").status, 403);
      EXPECT_EQ(testing::Api(starts.back()).get("/api/config").status, 200);
    }
    ::kill(p.pid(), SIGINT);
    // SIGINT brings the same orderly stop with code 0 as SIGTERM does in the other tests. The
    // first round must end before the second starts, since a user can have one engine running.
    EXPECT_EQ(p.wait_for(60).value_or(-1), 0);
  }
  EXPECT_NE(starts[0].token, starts[1].token);
}

// The client another account would run: curl as `nobody`, who cannot read
// the token (the engine's output is a pipe of this test).
TEST_F(Serve, AnotherAccountCanNeitherReadNorChangeAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account (setpriv)";
  ChildProcess p = start();
  std::string line;
  ASSERT_TRUE(p.read_line(line));
  testing::Api api(testing::parse_page_address(line));
  ASSERT_GT(api.port, 0);
  // The rightful client saves first, so that config.json exists and its bytes can be compared at
  // the end.
  ASSERT_EQ(api.post("/api/config", R"({"quality":"720"})").status, 200);
  fs::path config = box.data_dir() / "config.json";
  std::string const before = testing::read_file(config);

  std::string base = "http://127.0.0.1:" + std::to_string(api.port);
  struct Case {
    std::vector<std::string> curl;
  } const cases[] = {
      {{"-s", base + "/api/config"}},
      {{"-s", base + "/api/jobs"}},
      {{"-s", "-H", "X-Vellomi-Token: guessed", base + "/api/config"}},
      {{"-s", "-H", "Content-Type: application/json", "--data", R"({"outdir":"/tmp","concurrency":1})",
        base + "/api/config"}},
      {{"-s", "-H", "Content-Type: application/json", "--data", R"({"clear_api_key":true})", base + "/api/config"}},
      {{"-s", "-H", "Content-Type: application/json", "--data", R"({"urls":["https://youtu.be/aaaaaaaaaaa"]})",
        base + "/api/download"}},
  };
  for (auto const& c : cases) {
    platform::SpawnOptions o;
    // Runs curl under user and group 65534 with root's extra groups dropped. -w adds a line break
    // and the status after the body, so a refusal reads as the JSON text followed by 403.
    o.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-w", "\n%{http_code}"};
    o.argv.insert(o.argv.end(), c.curl.begin(), c.curl.end());
    o.stdin_null = true;
    auto child = ChildProcess::spawn(o);
    auto out = child.communicate(60);
    // curl exits with 0 on a 403 unless told to fail on it, so this only proves that an answer
    // arrived.
    EXPECT_EQ(child.wait_for(60).value_or(-1), 0) << out.err;
    EXPECT_EQ(out.out, R"({"ok":false,"error":"이 프로그램을 실행한 사용자만 사용할 수 있습니다."})"
                       "\n403")
        << c.curl.back();
  }
  // The refusals must also leave no trace: the same settings bytes, and no job queued.
  EXPECT_EQ(testing::read_file(config), before);
  Json jobs = Json::parse(api.get("/api/jobs").body);
  EXPECT_TRUE(jobs["jobs"].empty());
  ::kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_for(60).value_or(-1), 0);
}

// A crowd of silent connections under a common desktop descriptor limit:
// the page still reaches its program, and the program's threads stay few.
TEST_F(Serve, TwoThousandIdleConnectionsLockNobodyOut) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // 2,000 idle sockets and 200 to spare for whatever else this process opens. The soft limit may
  // be raised up to the hard one without special rights.
  if (own.rlim_max < 2200) GTEST_SKIP() << "this test needs 2,200 descriptors of its own";
  rlimit raised = own;
  raised.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

  platform::SpawnOptions o;
  // The child would inherit the raised limit, so prlimit sets both of its limits to 1024. prlimit
  // then becomes the engine under the same process id, which is why p.pid() serves for counting
  // threads and for the signal.
  o.argv = {"prlimit", "--nofile=1024:1024", (fs::path(VELLOMI_BIN_DIR) / "vellomi-serve").string()};
  o.stdin_null = true;
  o.err = platform::SpawnOptions::Out::Inherit;
  ChildProcess p = ChildProcess::spawn(o);
  std::string line;
  ASSERT_TRUE(p.read_line(line));
  testing::Api api(testing::parse_page_address(line));
  ASSERT_GT(api.port, 0) << line;

  {
    std::vector<std::unique_ptr<testing::ClientSocket>> crowd;
    // Nearly twice the engine's 1024 descriptors, so it cannot hold them all at once. They stay
    // open until the block ends.
    for (int i = 0; i < 2000; ++i) crowd.push_back(std::make_unique<testing::ClientSocket>(api.port, 60));
    for (int round = 0; round < 3; ++round) {
      auto started = std::chrono::steady_clock::now();
      testing::ClientSocket client(api.port, 10);  // far above a second, far below the old 40 s stall
      ASSERT_TRUE(client.send_all("GET /api/jobs HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                                  testing::token_header(api.token) + "\r\n"));
      auto reply = testing::parse_http_reply(client.receive_all());
      auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      EXPECT_EQ(reply.status, 200) << "round " << round << " after " << took << " s";
      std::cout << "GET /api/jobs among 2,000 idle connections: " << took << " s\n";
    }
    // Counted while the crowd is still there, since the question is whether threads follow
    // connections. A count of 0 would pass the upper check without having measured anything.
    int threads = testing::thread_count(p.pid());
    EXPECT_GT(threads, 0);
    EXPECT_LT(threads, 64) << "threads grow with connections";
  }
  // The limit belongs to the whole test process, so it is put back for the tests that run after
  // this one, once the crowd's sockets are closed.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  ::kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_for(60).value_or(-1), 0);
}

}  // namespace
}  // namespace vellomi
