#pragma once
// Whole jobs against media served from a local server on 127.0.0.1: a
// sandbox, the server and the folder it serves, and the folder jobs save into.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "engine/upkeep.h"
#include "jobs/job.h"
#include "jobs/work_parts.h"
#include "settings/folders.h"
#include "support/local_server.h"
#include "support/sandbox.h"

namespace vellomi::testing {

inline bool finished(jobs::Job const& j) {
  auto s = j.get_state();
  return s == jobs::JobState::done || s == jobs::JobState::error || s == jobs::JobState::canceled;
}

struct LocalJobs : ::testing::Test {
  Sandbox box;
  LocalServer srv;
  fs::path www = box.root() / "www";
  fs::path out = box.root() / "out";

  engine::Upkeep upkeep{box.tool_cache(), box.settings().services()};

  // What the tests' managers pass to each job: a refused download goes
  // through the recovery ladder, whose pauses are shortened here, and its
  // engine update is this fixture's.
  jobs::WorkParts parts() {
    jobs::WorkParts p;
    p.timings.recover_waits = {0.05, 0.05, 0.05};
    p.engine_update = [this](std::stop_token stop) { return upkeep.engine_update_cancelable(stop); };
    p.await_tools = [this](std::stop_token stop, std::function<void()> const& w) {
      return upkeep.await_preparation(stop, w);
    };
    return p;
  }

  // No engine result is carried over between tests.
  void SetUp() override {
    fs::create_directories(www);
    srv.serve_dir(www);
    upkeep.set_engine_tried({});
  }
  void TearDown() override {
    upkeep.wait_idle();
    upkeep.set_engine_tried({});
  }

  // Options of a plain video job saving into `out`, with `extra` on top.
  // Tags stay out unless a test asks for them, so a saved file is the very
  // one served (the tag step has tests of its own).
  jobs::OptionsPtr opts(Json extra = Json::object()) {
    Json o = {{"outdir", out.string()}, {"mode", "video"}, {"quality", "best"},
              {"embed_subs", false}, {"want_comments", false}, {"embed_meta", false}};
    for (auto const& [k, v] : extra.items()) o[k] = v;
    return jobs::shared_options(o);
  }
};

}  // namespace vellomi::testing
