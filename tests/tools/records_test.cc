/*
 * Checks that Records changes and copies a record as one step, so threads sharing it neither see
 * nor act on a half-made change. The first test fixes the JSON text, key order included.
 */
#include "tools/records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vellomi::tools {
namespace {

TEST(Records, InitialValuesInOrder) {
  EXPECT_EQ(to_json(MaintRecord{}).dump(),
            R"({"busy":false,"what":"","percent":0,"message":"","error":""})");
  EXPECT_EQ(to_json(UpdateInfo{}).dump(),
            R"({"checked":false,"latest":"","outdated":false,"checking":false,"error":"",)"
            R"("yt_state":"","yt_count":0,"yt_notes":[]})");
}

// Writers change related fields together; a reader never sees a mix.
TEST(Records, ReadersGetWholeRecords) {
  Records records;
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i)
      records.update_maint([&](MaintRecord& m) {
        // Both fields come from the same i, so i = 150 gives 49 and "49%"; any other pairing is a
        // mixed read.
        m.percent = i % 101;
        m.message = std::to_string(i % 101) + "%";
      });
  });
  bool mixed = false;
  for (int i = 0; i < 20000; ++i) {
    auto m = records.maint();
    // An empty message is the initial record, read before the writer's first update.
    if (m.message != "" && m.message != std::to_string(m.percent) + "%") mixed = true;
    auto j = records.maint_snapshot();
    if (j["message"] != "" && j["message"] != std::to_string(j["percent"].get<int>()) + "%") mixed = true;
  }
  stop = true;
  writer.join();
  EXPECT_FALSE(mixed);
}

TEST(Records, TestAndSetIsAtomic) {
  Records records;
  std::atomic<int> started = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      bool mine = false;
      records.update_maint([&](MaintRecord& m) {
        // Test and set share one update, and busy is not cleared again, so one thread of the eight
        // gets mine.
        if (!m.busy) m.busy = mine = true;
      });
      if (mine) ++started;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace vellomi::tools
