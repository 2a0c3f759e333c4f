// The orderly stop against a real collection row: whatever a row counted as
// collected is, after the stop, in the resend files, dropped in memory, or
// named lost in the stop line, however late its collector returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "agent/cache/receive_data.h"
#include "agent/cache/stop_drain.h"
#include "agent/config/config.h"
#include "agent/cron/collect.h"
#include "agent/stats/counters.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace agent::cron {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

template <typename Pred>
bool Within(milliseconds limit, Pred pred) {
  const auto until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Lines in the files of `dir`: one per value written.
int64_t WrittenValues(const std::string& dir) {
  int64_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) ++n;
  }
  return n;
}

struct StopLine {
  int64_t collected = -1, in_memory = 0, lost = 0;
};

// The last stop line of `log`; collected is -1 when there is none.
StopLine ParseStopLine(const std::string& log) {
  static const std::regex re(
      R"(\[main\]\[stop\] (\d+) values collected since start; (?:resend is off: )?(\d+) still in memory [^\n;]*(?:; (\d+) lost)?)");
  StopLine out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it) {
    out.collected = std::stoll((*it)[1]);
    out.in_memory = std::stoll((*it)[2]);
    out.lost = (*it)[3].matched ? std::stoll((*it)[3]) : 0;
  }
  return out;
}

// The stop line written since `log` began, waiting for the logger.
StopLine WaitStopLine(testsupport::LogCapture& log) {
  StopLine line;
  Within(seconds(5), [&] {
    line = ParseStopLine(log.Text());
    return line.collected >= 0;
  });
  return line;
}

class CollectStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::SetClock(&clock_);
    common::SetRandSource([](int64_t) { return 0; });
    stats::BuiltInProcesNum.store(0);
  }
  void TearDown() override {
    release_ = true;
    EXPECT_TRUE(Within(seconds(5), [&] { return row_done_.load(); }));  // it uses this fixture
    common::SetClock(nullptr);
    common::SetRandSource({});
    config::SetConfig({});
    cache::ReceiveDataCache.reset();
  }
  void Configure(bool resend, std::size_t queuelen) {
    config::GlobalConfig cfg;
    cfg.ip = "127.0.0.2";
    cfg.transfer.enabled = true;
    cfg.resend.enabled = resend;
    cfg.resend.splittime = 60;
    cfg.resend.datadir = dir_ / "resend";
    config::SetConfig(cfg);
    cache::ReceiveDataCache = std::make_shared<cache::ReceiveData>(queuelen);
  }
  // One row of period 10 whose collector returns `n` values, waiting first
  // for release_ when `late`; started and ticked once.
  std::vector<std::jthread> StartRow(int n, bool late) {
    funcs::Collector c{"agent/funcs.Late", [this, n, late] {
                         called_ = true;
                         while (late && !release_) std::this_thread::sleep_for(milliseconds(1));
                         model::MetricList out;
                         for (int i = 0; i < n; ++i) out.push_back(model::GaugeValue("m" + std::to_string(i), i));
                         return model::CollectResult(std::move(out));
                       }};
    std::vector<std::jthread> rows;
    row_done_ = false;
    rows.emplace_back([this, row = funcs::FuncsAndInterval{{c}, 10}](std::stop_token st) {
      collect(row, st);
      row_done_ = true;
    });
    EXPECT_TRUE(Within(seconds(5), [&] { return clock_.Sleeps() >= 2; }) && clock_.WaitForSleepers(1));
    clock_.Advance(seconds(10));
    EXPECT_TRUE(Within(seconds(5), [&] { return called_.load(); }));
    return rows;
  }

  testsupport::TempDir dir_;
  common::ManualClock clock_;
  std::atomic<bool> called_{false};
  std::atomic<bool> release_{false};
  std::atomic<bool> row_done_{true};
};

// The collector is still busy when the stop gives up on collection; it
// returns either while the senders are being stopped (before the drain) or
// only after the stop line. Its values are written in the first case; in the
// second they are neither counted nor taken into memory nobody drains.
TEST_F(CollectStopTest, ALateCollectorsValuesAreWrittenOrNeverTaken) {
  for (const bool before_drain : {true, false}) {
    SCOPED_TRACE(before_drain);
    std::filesystem::remove_all(dir_ / "resend");
    stats::BuiltInProcesNum.store(0);
    called_ = false;
    release_ = false;
    Configure(true, 100);
    testsupport::LogCapture log;
    auto rows = StartRow(5, true);
    // A delivery task that, once asked to stop, lets the collector return
    // and waits for its values to reach the queue.
    std::vector<std::jthread> delivery;
    if (before_drain) {
      delivery.emplace_back([this](std::stop_token st) {
        while (!st.stop_requested()) std::this_thread::sleep_for(milliseconds(1));
        release_ = true;
        Within(seconds(2), [] { return cache::ReceiveDataCache->QueueLen() == 5; });
      });
    }
    const auto began = Clock::now();
    cache::StopAndDrain(cache::ReceiveDataCache.get(), std::move(rows), std::move(delivery), began, milliseconds(3000));
    EXPECT_LT(Clock::now() - began, seconds(4));
    const StopLine line = WaitStopLine(log);
    if (before_drain) {
      EXPECT_EQ(line.collected, 5);
      EXPECT_EQ(line.in_memory, 5);
      EXPECT_EQ(line.lost, 0);
      EXPECT_EQ(WrittenValues(dir_ / "resend"), 5);
      EXPECT_TRUE(Within(seconds(5), [&] { return row_done_.load(); }));
    } else {
      EXPECT_EQ(line.collected, 0);
      release_ = true;
      ASSERT_TRUE(Within(seconds(5), [&] { return row_done_.load(); }));
      EXPECT_EQ(stats::BuiltInProcesNum.load(), 5);
      EXPECT_EQ(cache::ReceiveDataCache->QueueLen(), 0u);
      EXPECT_EQ(cache::ReceiveDataCache->Accepted(), 0);
      EXPECT_EQ(WrittenValues(dir_ / "resend"), 0);
    }
  }
}

// With resend off a row waits at a full queue; the stop cuts its puts short.
// What it counted and could not put is named lost in the stop line.
TEST_F(CollectStopTest, PutsCutShortByTheStopAreCountedLost) {
  Configure(false, 1);
  testsupport::LogCapture log;
  auto rows = StartRow(4, false);
  ASSERT_TRUE(Within(seconds(5), [] { return cache::ReceiveDataCache->QueueLen() == 1; }));
  const auto began = Clock::now();
  cache::StopAndDrain(cache::ReceiveDataCache.get(), std::move(rows), {}, began, milliseconds(2000));
  EXPECT_LT(Clock::now() - began, seconds(3));
  const StopLine line = WaitStopLine(log);
  EXPECT_EQ(line.collected, 4);
  EXPECT_EQ(line.in_memory, 1);
  EXPECT_EQ(line.lost, 3);
  EXPECT_TRUE(log.Contains("; 3 lost (handed over after the stop closed the queue)"));
}

}  // namespace
}  // namespace agent::cron
