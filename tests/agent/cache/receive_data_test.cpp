/*
 * Drives the receive side of the cache: values go from a queue into a batch, the batch is sent to
 * the normal tier and, where configured, the gray one, and what three attempts cannot deliver goes
 * to disk if resending is on. Many tests skip the queue, fill the batch directly and send it on
 * their own thread, so results can be checked at once; the others run the consumer, the timer or
 * the combined loop. The back-off state is process-wide and is judged at the tenth send of a
 * period, so the number of sends in a test matters.
 */
#include "agent/cache/receive_data.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/agent/cache/cache_fixture.h"
#include "tests/support/log_capture.h"

namespace agent::cache::testing {
namespace {

using std::chrono::seconds;

class ReceiveDataTest : public CacheTest {
 protected:
  // One send of a one-value batch.
  void SendOne(const std::string& metric = "m") {
    data_.appendData(Value(metric));
    data_.sendData();
  }
  void SetGray(const std::string& gray) {
    config::UpdateConfig([&](config::GlobalConfig& c) { c.transfer.gray = gray; });
  }
  // A stored value takes one line, so counting line ends counts values across the files.
  std::size_t Lines(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& f : Files(dir)) {
      const std::string text = testsupport::ReadFile(dir + "/" + f);
      n += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    return n;
  }
  ReceiveData data_{100};
};

TEST_F(ReceiveDataTest, ConsumerSendsWhenTheBatchReachesPackageSize) {
  config::UpdateConfig([](config::GlobalConfig& c) { c.package.size = 3; });
  auto consumer = data_.StoreMetricValue(100);
  for (const char* m : {"a", "b", "c", "d"}) ASSERT_TRUE(data_.AddData(Value(m)));
  // One value left in the batch means d was taken after a, b and c went out, so the stop cannot
  // cut the test short.
  ASSERT_TRUE(Eventually([&] { return data_.BatchLen() == 1; }));
  consumer.request_stop();
  consumer.join();
  // calls is read without its lock, so the consumer has to be joined first.
  ASSERT_EQ(normal_.calls.size(), 1u);
  EXPECT_EQ(normal_.calls[0], (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SuccessCount.load(), 1);
  EXPECT_EQ(ReqCount.load(), 1);
}

TEST_F(ReceiveDataTest, FirstAttemptFailsSecondSucceeds) {
  testsupport::LogCapture logs;
  normal_.script = {false, true};
  SendOne();
  EXPECT_EQ(normal_.attempts, (std::vector<int>{0, 1}));
  EXPECT_EQ(Retries(), 1);
  EXPECT_EQ(FailedCount.load(), 1);
  EXPECT_EQ(SuccessCount.load(), 1);
  EXPECT_TRUE(Files(DataDir()).empty());
  EXPECT_EQ(data_.BatchLen(), 0u);
  EXPECT_TRUE(logs.Contains("[cache][sendData] ReceiveData\xEF\xBC\x8C sender to transfer failed, retry  0"));
}

TEST_F(ReceiveDataTest, ThriceFailedBatchIsStoredOnlyWhenResendIsEnabled) {
  normal_.fallback = false;
  SendOne("kept");
  EXPECT_EQ(Retries(), 2);
  EXPECT_EQ(FailedCount.load(), 3);
  EXPECT_EQ(Lines(DataDir()), 1u);

  config::UpdateConfig([](config::GlobalConfig& c) { c.resend.enabled = false; });
  SendOne("lost");
  EXPECT_EQ(Lines(DataDir()), 1u);
  // Two batches with three attempts each; the setting decides on storing, not on trying.
  EXPECT_EQ(normal_.Calls(), 6u);

  // A reload while the attempts are under way applies to the same batch.
  config::UpdateConfig([](config::GlobalConfig& c) { c.resend.enabled = true; });
  transport_.SetAnswer(Op::kUpdate, [this](const Sent& s) {
    // Attempts count from 0, so 2 is the last one: the setting is read after it fails, and the
    // batch is not stored.
    if (s.attempt == 2) config::UpdateConfig([](config::GlobalConfig& c) { c.resend.enabled = false; });
    return normal_.Call(s.values, s.attempt);
  });
  transport_.SetAnswer(Op::kUpdateGray, [](const Sent&) { return common::Status::Error("not installed"); });
  SendOne("reloaded");
  EXPECT_EQ(normal_.Calls(), 9u);
  EXPECT_EQ(Lines(DataDir()), 1u);
}

TEST_F(ReceiveDataTest, TenthSendEvaluatesAllTenAndOpensAWindow) {
  normal_.fallback = false;
  // Nine sends of three failed attempts make 27 failures, yet no window opens before the tenth
  // send.
  for (int i = 0; i < 9; ++i) SendOne();
  EXPECT_EQ(ReqCount.load(), 9);
  EXPECT_EQ(FailedCount.load(), 27);
  EXPECT_EQ(StartSleepTime.load(), 0);
  EXPECT_EQ(SleepTime.load(), 0);

  SendOne();
  // The evaluation starts a new period by clearing both counters.
  EXPECT_EQ(ReqCount.load(), 0);
  EXPECT_EQ(FailedCount.load(), 0);
  EXPECT_EQ(SleepTime.load(), 30);
  EXPECT_EQ(StartSleepTime.load(), common::UnixSeconds());

  // Inside the window: no attempt, no retry, straight to disk, whatever resend.enabled says.
  config::UpdateConfig([](config::GlobalConfig& c) { c.resend.enabled = false; });
  const auto calls = normal_.Calls();
  const auto retries = Retries();
  const auto lines = Lines(DataDir());
  SendOne("held");
  EXPECT_EQ(normal_.Calls(), calls);
  EXPECT_EQ(Retries(), retries);
  EXPECT_EQ(Lines(DataDir()), lines + 1);
}

TEST_F(ReceiveDataTest, AllFailedPeriodsStepTheWindowUpToFiveMinutes) {
  normal_.fallback = false;
  for (int64_t expected : {30, 60, 120, 300, 300}) {
    // Let the previous window run out, then ten sends that all fail.
    clock_.Advance(seconds(SleepTime.load() + 1));
    for (int i = 0; i < 10; ++i) SendOne();
    EXPECT_EQ(SleepTime.load(), expected);
  }
}

TEST_F(ReceiveDataTest, MixedPeriodClearsTheWindowACleanOneKeepsIt) {
  normal_.fallback = false;
  for (int i = 0; i < 10; ++i) SendOne();
  ASSERT_EQ(SleepTime.load(), 30);
  clock_.Advance(seconds(31));

  // No failure at all: the expired window stays recorded.
  normal_.fallback = true;
  for (int i = 0; i < 10; ++i) SendOne();
  EXPECT_EQ(SleepTime.load(), 30);
  EXPECT_NE(StartSleepTime.load(), 0);

  // One failed attempt among successes clears it.
  normal_.script = {false};
  for (int i = 0; i < 10; ++i) SendOne();
  EXPECT_EQ(SleepTime.load(), 0);
  EXPECT_EQ(StartSleepTime.load(), 0);
}

TEST_F(ReceiveDataTest, GrayTierOnlyWhenConfigured) {
  SendOne();
  EXPECT_EQ(gray_.Calls(), 0u);
  EXPECT_EQ(SuccessCountGray.load() + FailedCountGray.load(), 0);

  SetGray("transfergray");
  gray_.fallback = false;
  SendOne("g");
  EXPECT_EQ(normal_.Calls(), 2u);
  // The three gray attempts do not disturb the normal send, which adds one call to the first
  // send's one.
  EXPECT_EQ(gray_.Calls(), 3u);
  EXPECT_EQ(GrayRetries(), 2);
  EXPECT_EQ(FailedCountGray.load(), 3);
  EXPECT_EQ(Lines(GrayDir()), 1u);
  EXPECT_TRUE(Files(DataDir()).empty());
}

TEST_F(ReceiveDataTest, GrayWindowStoresWithoutSendingAndLeavesTheNormalTierAlone) {
  SetGray("transfergray");
  gray_.fallback = false;
  for (int i = 0; i < 10; ++i) SendOne();
  ASSERT_EQ(SleepTimeGray.load(), 30);
  EXPECT_EQ(SleepTime.load(), 0);

  const auto gray_calls = gray_.Calls();
  SetGray("");  // the open window still holds the batch for the gray directory
  SendOne();
  EXPECT_EQ(gray_.Calls(), gray_calls);
  // Ten batches stored after failing plus the one held back by the window.
  EXPECT_EQ(Lines(GrayDir()), 11u);
  EXPECT_EQ(normal_.Calls(), 11u);
}

TEST_F(ReceiveDataTest, TimerSendsOnlyANonEmptyBatch) {
  common::ManualClock clock{common::SysTime(seconds(kStartSec))};
  common::SetClock(&clock);
  // Waits until the n-th sleep has begun, which means the work of the tick before is done; an
  // Advance made earlier could miss the timer.
  auto waitSleeps = [&](int64_t n) {
    return Eventually([&] { return clock.Sleeps() >= n; }) && clock.WaitForSleepers(1);
  };

  auto timer = data_.PackageDataTimer(10);
  ASSERT_TRUE(waitSleeps(1));
  clock.Advance(seconds(10));
  // A second sleep shows the first tick passed, so the zero calls come from the empty batch and
  // not from a late timer.
  ASSERT_TRUE(waitSleeps(2));
  EXPECT_EQ(normal_.Calls(), 0u);
  EXPECT_EQ(ReqCount.load(), 0);

  data_.appendData(Value("late"));
  clock.Advance(seconds(10));
  ASSERT_TRUE(waitSleeps(3));
  EXPECT_EQ(normal_.Calls(), 1u);
  EXPECT_EQ(ReqCount.load(), 1);
  timer.request_stop();
  timer.join();
  // clock is local to the test, so the fixture's clock goes back in before it is destroyed.
  common::SetClock(&clock_);
}

TEST_F(ReceiveDataTest, TimerPeriodBelowOneFallsBackToSixtySeconds) {
  testsupport::LogCapture logs;
  common::ManualClock clock{common::SysTime(seconds(kStartSec))};
  common::SetClock(&clock);
  auto timer = data_.PackageDataTimer(0);
  ASSERT_TRUE(Eventually([&] { return clock.Sleeps() >= 1; }));
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(clock.Slept(), seconds(60));
  timer.request_stop();
  timer.join();
  common::SetClock(&clock_);
  EXPECT_TRUE(logs.Contains("[cache][PackageDataTimer] package.frequency 0 is below 1, using 60"));
}

TEST_F(ReceiveDataTest, QueueWithoutRoomShedsEveryValue) {
  // With resend on such values are spilled to disk instead (StopDrainTest).
  config::UpdateConfig([](config::GlobalConfig& c) { c.resend.enabled = false; });
  testsupport::LogCapture logs;
  ReceiveData rendezvous(0);
  auto consumer = rendezvous.StoreMetricValue(0);
  // AddData reports success even here; the consumer sheds the value after taking it, so the
  // producer does not learn of the loss.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rendezvous.AddData(Value("x")));
  consumer.request_stop();
  consumer.join();
  EXPECT_EQ(rendezvous.BatchLen(), 0u);
  EXPECT_EQ(normal_.Calls(), 0u);
  EXPECT_TRUE(logs.Contains("[cache][StoreMetricValue] receiveQueue len exceed!"));
}

TEST_F(ReceiveDataTest, CombinedLoopCutsBySizeAndByTimer) {
  config::UpdateConfig([](config::GlobalConfig& c) { c.package.size = 2; });
  common::ManualClock clock{common::SysTime(seconds(kStartSec))};
  common::SetClock(&clock);
  auto task = data_.MetricValueSender(5, 100);
  for (const char* m : {"a", "b", "c"}) ASSERT_TRUE(data_.AddData(Value(m)));
  // a and b go out by size. Waiting for c to be in the batch makes sure that the timer finds it
  // when the clock moves.
  ASSERT_TRUE(Eventually([&] { return normal_.Calls() == 1 && data_.BatchLen() == 1; }));
  clock.Advance(seconds(5));
  ASSERT_TRUE(Eventually([&] { return normal_.Calls() == 2; }));
  task.request_stop();
  task.join();
  common::SetClock(&clock_);
  EXPECT_EQ(normal_.calls[1], std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace agent::cache::testing
