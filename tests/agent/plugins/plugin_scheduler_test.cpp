// The scheduler's timing on the clock seam, and the registry's bookkeeping.
#include "agent/plugins/plugin_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "agent/plugins/plugin_registry.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "tests/support/log_capture.h"

namespace agent::plugins {
namespace {

using namespace std::chrono_literals;

// Two calls with the same arguments give equal items, which the registry tests use to stand for an
// unchanged answer.
model::PluginItem Item(int64_t id, int64_t frequency = 60, const std::string& name = "a.sh") {
  model::PluginItem item;
  item.Id = id;
  item.Frequency = frequency;
  item.ScriptName = name;
  item.ScriptMD5 = "d41d8cd98f00b204e9800998ecf8427e";
  item.MetricName = "m";
  return item;
}

class ClockTest : public ::testing::Test {
 protected:
  // Clock and random source are process-wide, so both are put back for the next test.
  void TearDown() override {
    common::SetClock(nullptr);
    common::SetRandSource({});
  }
};

TEST_F(ClockTest, FirstRunAfterOffsetPlusPeriodThenEveryPeriod) {
  // With auto advance the clock moves on when the scheduler sleeps, so three minutes of schedule
  // pass without a real wait.
  common::ManualClock clock(common::SysTime(std::chrono::seconds(1'800'000'000)), /*auto_advance=*/true);
  common::SetClock(&clock);
  int64_t drawn_from = 0;
  // Records the bound asked for and gives a fixed offset of 7 s in place of a random one.
  common::SetRandSource([&](int64_t n) {
    drawn_from = n;
    return int64_t{7};
  });
  const auto start = clock.Now();
  std::mutex mu;
  std::vector<common::SysTime> runs;
  PluginScheduler s(Item(1, 60), [&](const model::PluginItem&) {
    // The scheduler calls this on its own thread. The checks below need no lock, as they run after
    // that thread's work has ended.
    std::lock_guard lk(mu);
    runs.push_back(clock.Now());
    // Stop is called from inside a run, so it must not wait for the scheduler to end.
    if (runs.size() == 3) s.Stop();
  });
  ASSERT_TRUE(s.Schedule().ok());
  ASSERT_TRUE(s.WaitEnded(5s));
  EXPECT_EQ(drawn_from, 60);
  ASSERT_EQ(runs.size(), 3u);
  // Offset 7 s plus one full period of 60 s; the offset applies to the first run only.
  EXPECT_EQ(runs[0] - start, 67s);
  EXPECT_EQ(runs[1] - runs[0], 60s);
  EXPECT_EQ(runs[2] - runs[1], 60s);
}

TEST_F(ClockTest, StopEndsAWaitingScheduler) {
  common::ManualClock clock;  // time stands still: the task waits for its offset
  common::SetClock(&clock);
  std::atomic<int> runs{0};
  PluginScheduler s(Item(2, 3600), [&](const model::PluginItem&) { ++runs; });
  ASSERT_TRUE(s.Schedule().ok());
  // Makes sure that Stop meets a scheduler already asleep, not one that has yet to start.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  s.Stop();
  EXPECT_TRUE(s.WaitEnded(5s));
  EXPECT_EQ(runs.load(), 0);
}

TEST(PluginThreadNameTest, FitsTheKernelLimit) {
  EXPECT_EQ(PluginThreadName(42), "plugin-42");
  // Linux allows 15 characters in a thread name: the prefix takes 7, which leaves room for the
  // first 8 digits.
  EXPECT_EQ(PluginThreadName(1234567890123), "plugin-12345678");
}

class RegistryTest : public ClockTest {
 protected:
  // Time stands still, so schedulers wait until stopped. The clock outlives
  // the test: stopped tasks may still be leaving it.
  void SetUp() override {
    static auto* clock = new common::ManualClock();
    common::SetClock(clock);
  }
  PluginRegistry registry{[](const model::PluginItem&) {}};
};

TEST_F(RegistryTest, AddChangeRemove) {
  registry.Apply({Item(1), Item(2)});
  auto first1 = registry.SchedulerOf(1);
  auto first2 = registry.SchedulerOf(2);
  ASSERT_TRUE(first1 && first2);
  EXPECT_EQ(registry.Items().size(), 2u);

  // Same answer again: nothing restarts.
  registry.Apply({Item(1), Item(2)});
  // The same pointer means that the scheduler was kept, not replaced by an equal one.
  EXPECT_EQ(registry.SchedulerOf(1), first1);
  EXPECT_FALSE(first1->Stopped());

  // 1 changes (any field), 2 goes, 3 comes.
  model::PluginItem changed = Item(1);
  changed.ModifyTime = 5;
  registry.Apply({changed, Item(3)});
  EXPECT_TRUE(first1->Stopped());
  EXPECT_TRUE(first2->Stopped());
  // Being stopped is only a request; the task ends a little later on its own thread.
  EXPECT_TRUE(first1->WaitEnded(5s));
  EXPECT_TRUE(first2->WaitEnded(5s));
  auto items = registry.Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], changed);
  EXPECT_EQ(registry.SchedulerOf(1)->Plugin(), changed);
  EXPECT_FALSE(registry.SchedulerOf(1)->Stopped());
  EXPECT_EQ(registry.SchedulerOf(2), nullptr);
  EXPECT_NE(registry.SchedulerOf(3), nullptr);

  registry.Apply({});
  EXPECT_TRUE(registry.Items().empty());
}

TEST_F(RegistryTest, UnschedulableAndRepeatedItems) {
  testsupport::LogCapture cap;
  model::PluginItem dup = Item(4, 60, "second.sh");
  // Frequencies of zero or below are refused, and of two items with the same id the first one
  // wins.
  registry.Apply({Item(1, 0), Item(2, -5), Item(4, 60, "first.sh"), dup});
  auto items = registry.Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[4].ScriptName, "first.sh");
  EXPECT_TRUE(cap.Contains("plugin 1 (a.sh) has frequency 0, not scheduled"));
  EXPECT_TRUE(cap.Contains("plugin 2 (a.sh) has frequency -5, not scheduled"));
  EXPECT_TRUE(cap.Contains("plugin 4 (second.sh) repeats an id, ignored"));
}

TEST_F(RegistryTest, ThousandsOfItemsAreCapped) {
  testsupport::LogCapture cap;
  std::vector<model::PluginItem> items;
  // Ids 0 to 4999 make 5000 items; 1000 are kept and the other 4000 are reported in one line.
  for (int64_t id = 0; id < 5000; ++id) items.push_back(Item(id));
  registry.Apply(items);
  EXPECT_EQ(registry.Items().size(), kMaxPlugins);
  EXPECT_TRUE(cap.Contains("4000 plugins beyond the first 1000 left out"));
  // Stops the many waiting schedulers before the test ends.
  registry.Apply({});
  EXPECT_TRUE(registry.Items().empty());
}

}  // namespace
}  // namespace agent::plugins
