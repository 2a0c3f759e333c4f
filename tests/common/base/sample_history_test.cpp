#include "common/base/sample_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace common {
namespace {

using History = SampleHistory<int, int>;

std::atomic<bool> g_rule_running{false};
std::atomic<bool> g_reader_done{false};

// Shifts; pushing 2 waits (up to 5 s) for a reader to take a snapshot meanwhile.
History::Pair SlowShift(const History::Pair& current, int fresh) {
  if (fresh == 2) {
    g_rule_running = true;
    for (int i = 0; i < 5000 && !g_reader_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {std::make_shared<const int>(fresh), current.newest};
}

TEST(SampleHistory, ReadersGetTheWholeOldPairWhileTheRuleBuildsTheNext) {
  g_rule_running = false;
  g_reader_done = false;
  History h(SlowShift);
  EXPECT_FALSE(h.Prepared());
  h.Push(1);
  std::thread writer([&h] { h.Push(2); });
  while (!g_rule_running) std::this_thread::yield();
  const History::Pair during = h.Snapshot();
  g_reader_done = true;
  writer.join();

  ASSERT_NE(during.newest, nullptr);
  EXPECT_EQ(*during.newest, 1);
  EXPECT_EQ(during.older, nullptr);
  const History::Pair after = h.Snapshot();
  ASSERT_TRUE(h.Prepared());
  EXPECT_EQ(*after.newest, 2);
  EXPECT_EQ(*after.older, 1);
  // The earlier snapshot still holds what it was given.
  EXPECT_EQ(*during.newest, 1);
  h.Clear();
  EXPECT_EQ(h.Snapshot().newest, nullptr);
}

}  // namespace
}  // namespace common
