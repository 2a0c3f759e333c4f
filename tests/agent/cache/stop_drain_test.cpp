/*
 * Checks that values still in memory when the agent stops reach the resend files of the tiers that
 * lack them, or are at least counted or reported as lost. The tests fill a ReceiveData through
 * appendData for the batch and AddData for the queue, whose overflow spills, then drain it and
 * read the files back. Each value has its own metric name, so a value written twice to one
 * directory shows as a count of 2. The last test exercises JoinTasksUntil alone, with plain
 * threads and no cache.
 */
#include "agent/cache/stop_drain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "agent/cache/resend_line.h"
#include "agent/cache/resend_lost.h"
#include "common/base/clock.h"
#include "tests/agent/cache/cache_fixture.h"
#include "tests/support/count_of.h"
#include "tests/support/log_capture.h"

namespace agent::cache::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StopDrainTest : public CacheTest {
 protected:
  void SetGray(const std::string& gray) {
    config::UpdateConfig([&](config::GlobalConfig& c) { c.transfer.gray = gray; });
  }
  // How many times each metric was written to the files of `dir`.
  std::map<std::string, int> Written(const std::string& dir) {
    std::map<std::string, int> out;
    for (const auto& f : Files(dir)) {
      std::istringstream in(testsupport::ReadFile(dir + "/" + f));
      for (std::string line; std::getline(in, line);) {
        model::MetricValue v;
        // A line that fails to decode is skipped, so a damaged write shows up as a missing metric
        // in the comparison.
        if (DecodeResendLineInto(line, &v).ok()) ++out[v.Metric];
      }
    }
    return out;
  }
  static std::map<std::string, int> Once(std::initializer_list<std::string> names) {
    std::map<std::string, int> out;
    for (const auto& n : names) out[n] = 1;
    return out;
  }
  // Deadlines are real steady time, which advancing the fixture's clock_ does not move.
  static auto Soon() { return std::chrono::steady_clock::now() + seconds(1); }
};

TEST_F(StopDrainTest, EveryValueInMemoryIsWrittenOnceToEachTierOrCountedWhenResendIsOff) {
  for (const bool resend : {true, false}) {
    SCOPED_TRACE(resend);
    // Both passes share these directories; files left by the first would break the second, which
    // expects none.
    std::filesystem::remove_all(DataDir());
    std::filesystem::remove_all(GrayDir());
    config::UpdateConfig([&](config::GlobalConfig& c) { c.resend.enabled = resend; });
    SetGray("127.0.0.1:1");
    normal_.fallback = false;
    ReceiveData data(2);
    data.appendData(Value("batch"));
    ASSERT_TRUE(data.AddData(Value("queued0")));
    ASSERT_TRUE(data.AddData(Value("queued1")));
    if (resend) {
      ASSERT_TRUE(data.AddData(Value("spilled")));  // finds the queue full
    }
    const auto left = data.Drain(Soon());
    EXPECT_EQ(left.stored, resend);
    // One batch value, two queued and one spilled make 4. With resend off the spilled value was
    // never added, which leaves 3, counted but not stored.
    EXPECT_EQ(left.values, resend ? 4u : 3u);
    // Nothing is stored after the drain: not a failed send, not a spill.
    data.appendData(Value("late"));
    data.sendData();
    data.FlushSpill();
    const auto expected = resend ? Once({"batch", "queued0", "queued1", "spilled"}) : std::map<std::string, int>{};
    EXPECT_EQ(Written(DataDir()), expected);
    EXPECT_EQ(Written(GrayDir()), expected);
  }
}

TEST_F(StopDrainTest, ASendStillUnderWayHasItsBatchWrittenForTheTiersThatLackIt) {
  SetGray("127.0.0.1:1");
  std::atomic<bool> release{false};
  std::atomic<bool> gray_called{false};
  // Holds the sender inside its gray call until release is set, so the drain meets a batch that
  // only the normal tier has taken.
  transport_.SetAnswer(Op::kUpdateGray, [&](const Sent&) {
    gray_called = true;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    return common::Status::Error("deadline exceeded");
  });
  ReceiveData data(10);
  data.appendData(Value("inflight"));
  std::thread sender([&] { data.sendData(); });
  ASSERT_TRUE(Eventually([&] { return gray_called.load(); }));
  ASSERT_TRUE(data.AddData(Value("queued")));
  // The sender stays blocked past these 100 ms, because release is set only afterwards; Drain has
  // to return without waiting for it.
  const auto left = data.Drain(std::chrono::steady_clock::now() + milliseconds(100));
  release = true;
  // Joined before the files are read, so a second write by the failing send would be seen.
  sender.join();
  // Counts values, not writes: "inflight" goes to one tier and "queued" to two, three writes for 2
  // values.
  EXPECT_EQ(left.values, 2u);
  // The normal tier took the batch already; the gray one gets it from the
  // drain, and not again when its cut-short send gives up.
  EXPECT_EQ(Written(DataDir()), Once({"queued"}));
  EXPECT_EQ(Written(GrayDir()), Once({"inflight", "queued"}));
}

TEST_F(StopDrainTest, AFullQueueSpillsToDiskInBatchesWithAWarningPerMinute) {
  testsupport::LogCapture logs;
  ReceiveData data(2);
  for (int i = 0; i < 2502; ++i) ASSERT_TRUE(data.AddData(Value("v" + std::to_string(i))));
  EXPECT_EQ(data.QueueLen(), 2u);
  // v0 and v1 fill the queue and 2500 values spill; 2000 are on disk by now and the other 500 wait
  // in memory for FlushSpill.
  EXPECT_EQ(Written(DataDir()).size(), 2000u);
  // Lets the minute pass that holds back the next warning. The first one reported 1 value, the
  // second reports the remaining 2499.
  clock_.Advance(seconds(60));
  data.FlushSpill();
  const auto written = Written(DataDir());
  EXPECT_EQ(written.size(), 2500u);
  for (const auto& [metric, n] : written) EXPECT_EQ(n, 1) << metric;
  EXPECT_EQ(written.count("v0") + written.count("v1"), 0u);  // those two are queued
  EXPECT_TRUE(logs.Contains("[WARN][cache][StoreMetricValue] receiveQueue len exceed! 1 values spilled"));
  EXPECT_TRUE(logs.Contains("receiveQueue len exceed! 2499 values spilled"));
  const std::string all = logs.Text();
  const std::size_t lines = testsupport::CountOf(all, "values spilled");
  EXPECT_EQ(lines, 2u);
}

TEST_F(StopDrainTest, ValuesTheDrainCouldNotWriteAreReportedLostAtTheStop) {
  testsupport::LogCapture logs;
  // A directory where this second's data file should be: every write fails.
  std::filesystem::create_directories(DataDir() + "/" + std::to_string(common::UnixSeconds()));
  // A loss just before the stop: its line is written, so the drain's loss falls
  // within the same minute and is held back.
  ReportLost(DataDir() + "/earlier", 1, "earlier write failed");
  ReceiveData data(4);
  ASSERT_TRUE(data.AddData(Value("q0")));
  ASSERT_TRUE(data.AddData(Value("q1")));
  StopAndDrain(&data, {}, {}, std::chrono::steady_clock::now(), seconds(2));
  EXPECT_TRUE(logs.Contains("(1 values lost)"));
  // The held-back loss has to be logged by the stop itself, as no minute passes here.
  EXPECT_TRUE(logs.Contains("(2 values lost)"));
}

TEST(JoinTasksUntil, GivesUpOnATaskThatIgnoresTheStop) {
  std::atomic<bool> stubborn_done{false};
  std::vector<std::jthread> polite;
  polite.emplace_back([](std::stop_token st) {
    while (!st.stop_requested()) std::this_thread::sleep_for(milliseconds(1));
  });
  EXPECT_TRUE(JoinTasksUntil(std::move(polite), std::chrono::steady_clock::now() + seconds(5)));
  std::vector<std::jthread> stubborn;
  // Takes no stop token, so a stop request cannot reach it. It still refers to stubborn_done after
  // JoinTasksUntil gives up, which is why the test waits for the flag before returning.
  stubborn.emplace_back([&] {
    std::this_thread::sleep_for(milliseconds(300));
    stubborn_done = true;
  });
  EXPECT_FALSE(JoinTasksUntil(std::move(stubborn), std::chrono::steady_clock::now() + milliseconds(20)));
  EXPECT_FALSE(stubborn_done.load());
  while (!stubborn_done) std::this_thread::sleep_for(milliseconds(5));
}

}  // namespace
}  // namespace agent::cache::testing
