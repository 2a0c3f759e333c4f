/*
 * Runs collection rows on a manual clock and checks when they tick, how they stamp their values
 * and what reaches the queue. A test starts a row on its own thread, waits until the row sleeps,
 * advances the clock and then reads the queue, the counters or the log. That wait matters: time
 * moved before the row has begun its sleep would shift its deadlines. The clock, the random
 * source, the configuration and the queue are global, so the fixture installs them before a row
 * starts and removes them after it has been joined.
 */
#include "agent/cron/collect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "agent/cache/receive_data.h"
#include "agent/config/config.h"
#include "agent/stats/counters.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "tests/support/log_capture.h"
#include "tests/support/receive_data_peer.h"

namespace agent::cron {
namespace {

using funcs::Collector;
using model::CollectResult;
using funcs::FuncsAndInterval;
using model::MetricList;
using std::chrono::seconds;

// The same instant as kStartSec, once as a time point for the clock and once as seconds for
// comparing timestamps; the two must be changed together.
const common::SysTime kStart{seconds(1'800'000'000)};
constexpr int64_t kStartSec = 1'800'000'000;

// Waits (real time) until the clock has seen `n` sleeps and one of them is blocked.
bool WaitSleeps(common::ManualClock& clock, int64_t n) {
  // The limit uses the real clock, because the manual one stands still while the test waits.
  const auto deadline = std::chrono::steady_clock::now() + seconds(5);
  // The count of sleeps tells how far a row has come: the first is its random offset, the second
  // its first period, and each later one follows finished work. Waiting for a blocked sleeper as
  // well makes sure that the next Advance finds it.
  while (clock.Sleeps() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return clock.WaitForSleepers(1);
}

// Yields m0 to m(n-1) with the values 0 to n-1. With n = 0 the result is an empty list, which the
// row reports differently from a nil result.
Collector Values(const std::string& name, int n) {
  return {name, [n] {
            MetricList out;
            for (int i = 0; i < n; ++i) out.push_back(model::GaugeValue("m" + std::to_string(i), i));
            return CollectResult(std::move(out));
          }};
}

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::SetClock(&clock_);
    // Records the bound of each draw and returns a fixed offset. It runs on the row's thread
    // without a lock, so a test should read draws_ only while the row is asleep.
    common::SetRandSource([this](int64_t n) {
      draws_.push_back(n);
      return offset_;
    });
    config::GlobalConfig cfg;
    cfg.ip = "127.0.0.2";
    cfg.transfer.enabled = true;
    config::SetConfig(cfg);
    // Room for 100 values, so puts don't wait in the tests that keep this queue. A test that needs
    // another capacity replaces it before starting the row.
    cache::ReceiveDataCache = std::make_shared<cache::ReceiveData>(100);
  }
  void TearDown() override {
    task_ = {};  // stop and join before the clock goes away
    common::SetClock(nullptr);
    common::SetRandSource({});
    config::SetConfig({});
    cache::ReceiveDataCache.reset();
  }
  void Start(FuncsAndInterval row) {
    // The row is moved into the thread's function, so it lives as long as the thread and not just
    // as long as the call.
    task_ = std::jthread([row = std::move(row)](std::stop_token st) { collect(row, st); });
  }
  // Gives no value if nothing arrives within the limit, so callers check has_value() before using
  // the result.
  std::optional<model::MetricValuePtr> Take() {
    return cache::ReceiveDataTestPeer::TakeQueued(*cache::ReceiveDataCache, seconds(5));
  }

  common::ManualClock clock_{kStart};
  int64_t offset_ = 0;
  std::vector<int64_t> draws_;
  std::jthread task_;
};

TEST_F(CollectTest, TickStampsAndPutsAllValuesWithTheTickTime) {
  cache::ReceiveDataCache = std::make_shared<cache::ReceiveData>(0);  // every put waits for the taker
  // The row sleeps 3 s and then one period of 10 s, so its first tick falls at second 13.
  offset_ = 3;
  const int64_t before = stats::BuiltInProcesNum.load();
  testsupport::LogCapture log;
  std::atomic<bool> ticked{false};
  Collector five = Values("agent/funcs.FiveValues", 5);
  // The wrapper reports when the collector is called. The test waits for that before moving the
  // clock on, so the tick has begun at second 13 and not later.
  Start({{{five.name,
           [&ticked, fn = five.fn] {
             ticked = true;
             return fn();
           }},
          Values("agent/funcs.EmptyForTick", 0)},
         10});

  ASSERT_TRUE(WaitSleeps(clock_, 1));  // the random offset
  clock_.Advance(seconds(3));
  ASSERT_TRUE(WaitSleeps(clock_, 2));  // the first period
  clock_.Advance(seconds(10));
  const auto until = std::chrono::steady_clock::now() + seconds(5);
  while (!ticked && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Time passes while the tick waits on each put.
  for (int i = 0; i < 5; ++i) {
    // Five steps of one second take the clock from 13 to 18 while the values are handed over. All
    // five must still carry 13, the time of the tick and not of the put.
    clock_.Advance(seconds(1));
    auto v = Take();
    ASSERT_TRUE(v.has_value()) << i;
    EXPECT_EQ((*v)->Metric, "m" + std::to_string(i));
    EXPECT_EQ((*v)->Timestamp, kStartSec + 13);
    EXPECT_EQ((*v)->Endpoint, "127.0.0.2");
    EXPECT_EQ((*v)->Frequency, 10);
  }
  ASSERT_TRUE(WaitSleeps(clock_, 3));
  // One draw for the whole row, bounded by its period of 10.
  EXPECT_EQ(draws_, std::vector<int64_t>{10});
  // The counter belongs to the process and may hold values from earlier tests, so the difference
  // is compared.
  EXPECT_EQ(stats::BuiltInProcesNum.load() - before, 5);
  EXPECT_EQ(stats::LastUploadTime.load(), kStartSec + 18);  // after the last put
  EXPECT_TRUE(log.Contains("[cron][collect] items length is 0, func name: agent/funcs.EmptyForTick"));
}

TEST_F(CollectTest, NilAndEmptyTickPutNothingAndKeepLastUploadTime) {
  // A marker that no tick on this clock could produce; finding it afterwards shows that the field
  // wasn't written.
  stats::LastUploadTime.store(7);
  const int64_t before = stats::BuiltInProcesNum.load();
  testsupport::LogCapture log;
  Start({{{"agent/funcs.NilForTick", [] { return CollectResult(); }}, Values("agent/funcs.AlsoEmpty", 0)}, 5});

  // The offset is 0 here, yet its sleep still counts, so the second sleep is again the first
  // period.
  ASSERT_TRUE(WaitSleeps(clock_, 2));
  clock_.Advance(seconds(5));
  ASSERT_TRUE(WaitSleeps(clock_, 3));  // tick done, sleeping for the next
  EXPECT_EQ(stats::LastUploadTime.load(), 7);
  EXPECT_EQ(stats::BuiltInProcesNum.load(), before);
  EXPECT_EQ(cache::ReceiveDataCache->QueueLen(), 0u);
  EXPECT_TRUE(log.Contains("[cron][collect] items is nil, func name: agent/funcs.NilForTick"));
  EXPECT_TRUE(log.Contains("[cron][collect] items length is 0, func name: agent/funcs.AlsoEmpty"));
}

TEST_F(CollectTest, OverrunLeavesOnePendingTickAndKeepsTheGrid) {
  std::mutex mu;
  std::vector<int64_t> calls;  // seconds after start
  Collector slow{"agent/funcs.Slow", [&] {
                   // The list is written on the row's thread and read by the test, hence the lock
                   // here and in call_list.
                   std::lock_guard lk(mu);
                   calls.push_back(common::UnixSeconds() - kStartSec);
                   // The collector moves the clock itself, from second 10 to 45, past the
                   // deadlines at 20, 30 and 40. These collapse into a single pass at 45, and the
                   // row then returns to its grid at 50.
                   if (calls.size() == 1) clock_.Advance(seconds(35));  // overruns three deadlines
                   return CollectResult(MetricList{model::GaugeValue("m", 1)});
                 }};
  auto call_list = [&] {
    std::lock_guard lk(mu);
    return calls;
  };
  Start({{slow}, 10});

  ASSERT_TRUE(WaitSleeps(clock_, 2));
  clock_.Advance(seconds(10));
  // The third sleep comes after both the slow pass and the pending one, so both calls are in the
  // list by now.
  ASSERT_TRUE(WaitSleeps(clock_, 3));
  EXPECT_EQ(call_list(), (std::vector<int64_t>{10, 45}));
  EXPECT_EQ(stats::BuiltInCurrentLatency.load(), 0);  // the pending tick took no time
  // 35 s in milliseconds. The maximum is kept for the whole process, so an earlier test may have
  // left a higher one.
  EXPECT_GE(stats::BuiltInMaxLatency.load(), 35000);

  clock_.Advance(seconds(5));  // the grid's next deadline, not 10 s after the overrun
  ASSERT_TRUE(WaitSleeps(clock_, 4));
  EXPECT_EQ(call_list(), (std::vector<int64_t>{10, 45, 50}));
}

// Starved of CPU, a row runs a tick late and the collapsed tick right after
// it, both within one second: the second pass would send the row's series
// again under the same timestamp, so it is skipped.
TEST_F(CollectTest, ASecondPassWithinTheSameSecondIsSkipped) {
  clock_.Advance(std::chrono::milliseconds(700));  // the grid falls at .7 of each second
  std::mutex mu;
  std::vector<int64_t> calls;  // whole seconds after start, at each call
  Collector slow{"agent/funcs.Slow", [&] {
                   std::lock_guard lk(mu);
                   calls.push_back(common::UnixSeconds() - kStartSec);
                   // Moves the clock from 20.65 to 20.75, past the grid point at 20.7. The next
                   // pass is then due at once, but still within second 20.
                   if (calls.size() == 1) clock_.Advance(std::chrono::milliseconds(100));  // past the next deadline
                   return CollectResult(MetricList{model::GaugeValue("m", 1)});
                 }};
  auto call_list = [&] {
    std::lock_guard lk(mu);
    return calls;
  };
  testsupport::LogCapture log;
  Start({{slow}, 10});

  ASSERT_TRUE(WaitSleeps(clock_, 2));
  clock_.Advance(std::chrono::milliseconds(19'950));  // the tick due at 10.7 runs at 20.65
  ASSERT_TRUE(WaitSleeps(clock_, 3));
  EXPECT_EQ(call_list(), (std::vector<int64_t>{20}));
  auto v = Take();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)->Timestamp, kStartSec + 20);
  // The one value was taken above, so an empty queue shows that the skipped pass put nothing.
  EXPECT_EQ(cache::ReceiveDataCache->QueueLen(), 0u);
  EXPECT_TRUE(log.Contains("[DEBUG][cron][collect] pass skipped: timestamp " + std::to_string(kStartSec + 20)));

  // From 20.75 this reaches 30.7 exactly: skipping a pass doesn't move the grid.
  clock_.Advance(std::chrono::milliseconds(9'950));  // the next grid point, 30.7
  ASSERT_TRUE(WaitSleeps(clock_, 4));
  EXPECT_EQ(call_list(), (std::vector<int64_t>{20, 30}));
}

TEST_F(CollectTest, CollectStartsOneTaskPerRowWithCollectors) {
  // Only the functions of these collectors are used, under the names given as keys, so the name
  // passed to Values can stay empty.
  funcs::BuildMappers({{"agent/funcs.CpuMetrics", Values("", 1).fn}, {"agent/funcs.MemMetrics", Values("", 2).fn}});
  {
    auto config = *config::Config();
    config.transfer.enabled = false;
    config::SetConfig(config);
    testsupport::LogCapture log;
    // Collect sleeps on the manual clock before it returns. It has to run on another thread,
    // because this one must advance the clock.
    auto pending = std::async(std::launch::async, [] { return Collect(); });
    ASSERT_TRUE(WaitSleeps(clock_, 1));
    clock_.Advance(seconds(1));
    EXPECT_TRUE(pending.get().empty());
    EXPECT_TRUE(log.Contains("[cron][Collect] transfer is disable"));
  }

  auto config = *config::Config();
  config.transfer.enabled = true;
  config.transfer.interval = 0;
  config::SetConfig(config);
  auto pending = std::async(std::launch::async, [] { return Collect(); });
  // The clock counts sleeps over the whole test: the first belonged to the disabled call above,
  // the second to this one.
  ASSERT_TRUE(WaitSleeps(clock_, 2));
  clock_.Advance(seconds(1));
  std::vector<std::jthread> tasks = pending.get();
  EXPECT_EQ(tasks.size(), 2u);
  // Both rows (period 60 from the defaults) wait for their first tick, then put 1 + 2 values.
  ASSERT_TRUE(WaitSleeps(clock_, 6));
  clock_.Advance(seconds(60));
  int64_t sum = 0;
  // The rows run on separate threads, so the order of their values isn't fixed. The test adds the
  // values up instead of naming each one.
  for (int i = 0; i < 3; ++i) {
    auto v = Take();
    ASSERT_TRUE(v.has_value()) << i;
    EXPECT_EQ((*v)->Frequency, 60);
    sum += static_cast<int64_t>((*v)->Value);
  }
  EXPECT_EQ(sum, 0 + 0 + 1);  // row 5 (MemMetrics) gives m0, m1; row 6 (CpuMetrics) m0
  // One more sleep per row, 6 + 2 = 8, means that both ticks are complete and no further value can
  // be on its way.
  ASSERT_TRUE(WaitSleeps(clock_, 8));
  EXPECT_EQ(cache::ReceiveDataCache->QueueLen(), 0u);
}

// `seps` is a set of single characters, not one separator string. Trailing separators don't
// produce an empty last piece: "CpuMetrics.." still gives "CpuMetrics". A name made of separators
// alone gives "", and without separators the whole name comes back.
TEST(GetFunctionNameTest, LastPieceOrWholeName) {
  struct Case {
    const char* name;
    const char* seps;
    const char* want;
  };
  const Case cases[] = {
      {"agent/funcs.CpuMetrics", "", "agent/funcs.CpuMetrics"},
      {"agent/funcs.CpuMetrics", ".", "CpuMetrics"},
      {"agent/funcs.CpuMetrics", "/", "funcs.CpuMetrics"},
      {"agent/funcs.CpuMetrics..", "./", "CpuMetrics"},
      {"...", ".", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFunctionName(c.name, c.seps), c.want) << c.name << " " << c.seps;
}

}  // namespace
}  // namespace agent::cron
