/*
 * Checks how often the agent's samplers run, on a manual clock so that no test waits out a real
 * period. The settings in the shared config feed the period functions, the loops ask those before
 * each sleep, and the clock's count and sum of sleeps show which periods were used. Clock and
 * config are process-wide, so a test installs both before starting a loop, and the fixture puts
 * them back.
 */
#include "agent/cron/data_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "agent/config/config.h"
#include "common/base/clock.h"

namespace agent::cron {
namespace {

using std::chrono::seconds;

class DataHistoryTest : public ::testing::Test {
 protected:
  // The clocks are locals of the test bodies, so the global pointer to one must be dropped before
  // anything else reads the time.
  void TearDown() override {
    common::SetClock(nullptr);
    config::SetConfig({});
  }
};

// The period calls must come before the stored values are read, because they write the defaults
// back. The third period is half of transfer.interval, after its default is applied: 0 is stored
// as 60 and gives 30, and 9 gives 4.
TEST_F(DataHistoryTest, PeriodsStoreTheirDefaultsBack) {
  struct Case {
    int64_t net, agent, transfer;  // settings
    int64_t want_net, want_agent, want_common;
    int64_t stored_net, stored_agent, stored_transfer;
  };
  const Case cases[] = {
      {0, 0, 0, 60, 10, 30, 60, 10, 60},
      {-3, -1, -7, 60, 10, 30, 60, 10, 60},
      {5, 7, 1, 5, 7, 1, 5, 7, 1},  // half of 1 s rounds to 0: held at 1 s
      {5, 7, 2, 5, 7, 1, 5, 7, 2},  // 1 s
      {5, 7, 3, 5, 7, 1, 5, 7, 3},  // 1 s, rounded down
      {1, 1, 9, 1, 1, 4, 1, 1, 9},
  };
  for (const Case& c : cases) {
    config::GlobalConfig cfg;
    cfg.interval.net = c.net;
    cfg.interval.agent = c.agent;
    cfg.transfer.interval = c.transfer;
    config::SetConfig(cfg);
    EXPECT_EQ(NetSamplePeriod(), c.want_net);
    EXPECT_EQ(AgentSamplePeriod(), c.want_agent);
    EXPECT_EQ(CommonProcessSamplePeriod(), c.want_common);
    EXPECT_EQ(config::Config()->interval.net, c.stored_net);
    EXPECT_EQ(config::Config()->interval.agent, c.stored_agent);
    EXPECT_EQ(config::Config()->transfer.interval, c.stored_transfer);
  }
}

TEST_F(DataHistoryTest, SamplerLoopRereadsItsPeriodBeforeEverySleep) {
  common::ManualClock clock({}, /*auto_advance=*/true);
  common::SetClock(&clock);
  config::SetConfig({});
  std::stop_source stop;
  int samples = 0;
  // Sample i sets the period for the sleep right after it: 0 falls back to 60 s, then 5 s and 7 s.
  // The stop comes during the third sample, yet a third sleep is still counted. A fourth sample
  // would read past this array.
  const int64_t next_net[] = {0, 5, 7};
  RunSamplerLoop({"net",
                  [&] {
                    config::UpdateConfig([&](config::GlobalConfig& c) { c.interval.net = next_net[samples]; });
                    if (++samples == 3) stop.request_stop();
                  },
                  NetSamplePeriod},
                 stop.get_token());
  EXPECT_EQ(samples, 3);
  EXPECT_EQ(clock.Sleeps(), 3);
  EXPECT_EQ(clock.Slept(), seconds(60 + 5 + 7));
}

// At transfer.interval 1 the watched-process sampler used to sleep 0 s between
// samples and spin a core; it must wait a whole second each time.
TEST_F(DataHistoryTest, WatchedProcessSamplerWaitsASecondAtTheShortestInterval) {
  common::ManualClock clock({}, /*auto_advance=*/true);
  common::SetClock(&clock);
  config::GlobalConfig cfg;
  cfg.transfer.interval = 1;
  config::SetConfig(cfg);
  SamplerLoop loop;
  for (const SamplerLoop& l : BuiltinSamplerLoops()) {
    if (l.name == "UpdateCommonProcessStat") loop = l;
  }
  // Stays empty if no built-in loop has that name. Only the sample function is replaced below, so
  // the real period function is what gets tested.
  ASSERT_TRUE(loop.period);
  std::stop_source stop;
  int samples = 0;
  loop.sample = [&] {
    if (++samples == 4) stop.request_stop();
  };
  RunSamplerLoop(loop, stop.get_token());
  EXPECT_EQ(samples, 4);
  EXPECT_EQ(clock.Sleeps(), 4);
  EXPECT_EQ(clock.Slept(), seconds(4));
}

TEST_F(DataHistoryTest, RunsLoopsAndPerSecondSamplersUntilStopped) {
  common::ManualClock clock;
  common::SetClock(&clock);
  std::mutex mu;
  std::string per_second;
  int periodic = 0;
  auto record = [&](char c) {
    return [&, c] {
      std::lock_guard lk(mu);
      per_second += c;
    };
  };
  std::vector<SamplerLoop> loops = {{"every5",
                                     [&] {
                                       std::lock_guard lk(mu);
                                       ++periodic;
                                     },
                                     [] { return int64_t{5}; }}};
  std::vector<std::function<void()>> each_second = {record('c'), record('d')};
  // Declared after everything its threads use, so an early return from a failed assertion stops
  // and joins it first.
  std::jthread task([&](std::stop_token st) { InitDataHistory(st, loops, each_second); });

  for (int k = 0; k <= 10; ++k) {
    if (k > 0) clock.Advance(seconds(1));
    // Sleeps are counted as they begin. After k seconds the per-second loop has begun k + 1 and
    // the 5 s loop k / 5 + 1: 2 at k = 0, 8 at k = 5. Advancing before both sleep again could lose
    // a tick.
    const int64_t want = (k + 1) + (k / 5 + 1);
    const auto until = std::chrono::steady_clock::now() + seconds(5);
    while (clock.Sleeps() < want && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(clock.WaitForSleepers(2)) << k;
  }
  {
    std::lock_guard lk(mu);
    std::string want;
    for (int i = 0; i <= 10; ++i) want += "cd";
    EXPECT_EQ(per_second, want);
    EXPECT_EQ(periodic, 3);
  }
  task.request_stop();
  task.join();  // returns once its sampler tasks have ended too
  // Stopping wakes both sleepers without a further sample or sleep.
  EXPECT_EQ(clock.Sleeps(), 11 + 3);
}

}  // namespace
}  // namespace agent::cron
