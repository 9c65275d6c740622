#pragma once
// vellomi-serve in the jobs' sandbox (with a runtime folder of its own for
// the instance lock), talked to through the address it prints first; every
// request goes through api(), the one place that knows how to reach it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "local_jobs.h"
#include "platform/process.h"
#include "support/http_client.h"

namespace vellomi::testing {

struct ServedEngine : LocalJobs {
  void SetUp() override {
    LocalJobs::SetUp();
    fs::path run = box.root() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    box.set_env("XDG_RUNTIME_DIR", run.string());
  }

  struct Engine {
    platform::ChildProcess proc;
    std::string address;  // the whole first line
    int port = 0;
    std::string token;
  };

  Engine start_engine() {
    platform::SpawnOptions o;
    o.argv = {(fs::path(VELLOMI_BIN_DIR) / "vellomi-serve").string()};
    o.stdin_null = true;
    Engine e{platform::ChildProcess::spawn(o)};
    std::string line;
    EXPECT_TRUE(e.proc.read_line(line));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    e.address = line;
    auto page = parse_page_address(line);
    e.port = page.port;
    e.token = page.token;
    return e;
  }

  Json api(Engine const& e, std::string const& method, std::string const& path,
           Json const& body = Json::object(), int* status = nullptr) {
    auto reply = http_request(e.port, method, path, method == "GET" ? "" : body.dump(), token_header(e.token));
    if (status) *status = reply.status;
    return Json::parse(reply.body, nullptr, false);
  }

  Json job_of(Engine const& e, std::string const& id) {
    Json jobs = api(e, "GET", "/api/jobs")["jobs"];
    if (jobs.is_array())
      for (auto const& j : jobs)
        if (j["id"] == id) return j;
    return nullptr;
  }
};

}  // namespace vellomi::testing
