// The headless engine as a user's process sees it: address first, one
// instance per user, orderly stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "core/json.h"
#include "engine_fixture.h"
#include "platform/process.h"
#include "support/http_client.h"
#include "support/sandbox.h"

namespace vellomi {
namespace {

using platform::ChildProcess;
namespace fs = std::filesystem;

class Serve : public testing::EngineTest {};

TEST_F(Serve, PrintsAddressFirstServesAndStopsOnSigterm) {
  ChildProcess p = start();
  std::string line;
  ASSERT_TRUE(p.read_line(line));
  int port = testing::port_of_url(line);
  ASSERT_GT(port, 0) << line;
  EXPECT_EQ(line, "http://127.0.0.1:" + std::to_string(port) + "/\n");

  auto reply = testing::http_request(port, "GET", "/api/config");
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
  EXPECT_EQ(*code, 0);
}

TEST_F(Serve, SecondInstanceShowsNoticeAndLeavesFirstAlone) {
  ChildProcess first = start();
  std::string line;
  ASSERT_TRUE(first.read_line(line));
  int port = testing::port_of_url(line);
  ASSERT_GT(port, 0);

  ChildProcess second = start(true);
  auto out = second.communicate(60);
  auto code = second.wait_for(60);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(out.out, "") << "a second instance must not serve";
  EXPECT_NE(out.err.find("Vellomi이(가) 이미 실행 중입니다.\n열려 있는 창을 사용해 주세요."), std::string::npos)
      << out.err;

  EXPECT_EQ(testing::http_request(port, "GET", "/api/tools").status, 200);
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait_for(60).value_or(-1), 0);
}

TEST_F(Serve, NextStartAfterStopRunsAgain) {
  for (int round = 0; round < 2; ++round) {
    ChildProcess p = start();
    std::string line;
    ASSERT_TRUE(p.read_line(line)) << "round " << round;
    EXPECT_GT(testing::port_of_url(line), 0);
    ::kill(p.pid(), SIGINT);
    EXPECT_EQ(p.wait_for(60).value_or(-1), 0);
  }
}

}  // namespace
}  // namespace vellomi
