// The resend reader's pace (resend.max_values_per_s), measured on the manual
// clock: when each batch reached the tier, and what reached it.
#include "agent/cache/resend_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "agent/cache/resend_store.h"
#include "tests/agent/cache/cache_fixture.h"
#include "tests/support/log_capture.h"

namespace agent::cache::testing {
namespace {

using std::chrono::seconds;

class ResendPaceTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    PaceOf(NormalTier()).Reset();  // the readers' paces outlive a test
    transport_.SetAnswer(Op::kUpdate, [this](const Sent& s) {
      starts_.push_back(common::Now());
      if (on_send_) on_send_();
      return normal_.Call(s.values, s.attempt);
    });
  }
  void SetRate(int64_t rate) {
    auto cfg = *config::Config();
    cfg.resend.max_values_per_s = rate;
    config::SetConfig(cfg);
  }
  // A closed data file of `n` values named v0.., delivered to the normal tier.
  std::string ClosedFile(int n) {
    std::filesystem::create_directories(DataDir());
    model::MetricList values;
    for (int i = 0; i < n; ++i) values.push_back(Value("v" + std::to_string(i)));
    const std::string path = DataDir() + "/" + std::to_string(common::UnixSeconds() - 100);
    StoreThroughBuff(path, values);
    return path;
  }
  // Seconds from the first send to each later one.
  std::vector<double> Offsets() const {
    std::vector<double> out;
    for (const auto& t : starts_) out.push_back(std::chrono::duration<double>(t - starts_.front()).count());
    return out;
  }
  // Every value v0..v(n-1) reached the tier exactly once.
  void ExpectEachOnce(int n) {
    std::multiset<std::string> got;
    for (const auto& call : normal_.calls) got.insert(call.begin(), call.end());
    EXPECT_EQ(got.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(got.count("v" + std::to_string(i)), 1u) << "v" << i;
  }

  std::vector<common::SysTime> starts_;
  std::function<void()> on_send_;
};

// 20,500 values at 200 a second: 21 batches, each starting when the values
// before it fit the rate, so over the whole drain the tier never gets more
// than the rate (plus one batch), and the drain is not slower than it needs.
TEST_F(ResendPaceTest, TheRateHoldsOverALongDrainAndEveryValueArrivesOnce) {
  SetRate(200);
  EXPECT_TRUE(ReadThroughBuff(ClosedFile(20'500)));
  ASSERT_EQ(starts_.size(), 21u);
  const auto at = Offsets();
  double sent_before = 0;
  for (std::size_t k = 0; k < at.size(); ++k) {
    EXPECT_GE(at[k] + 1e-6, sent_before / 200) << "batch " << k;
    EXPECT_LE(at[k], sent_before / 200 + 1.0) << "batch " << k;
    sent_before += static_cast<double>(normal_.Sizes()[k]);
  }
  EXPECT_NEAR(at.back(), 100.0, 1.0);
  ExpectEachOnce(20'500);
}

TEST_F(ResendPaceTest, ZeroSendsWithoutWaiting) {
  SetRate(0);
  EXPECT_TRUE(ReadThroughBuff(ClosedFile(4'500)));
  ASSERT_EQ(starts_.size(), 5u);
  EXPECT_EQ(Offsets().back(), 0.0);  // every pause drawn 0 and none for the pace
  ExpectEachOnce(4'500);
}

// A reload during a drain: the next batch keeps to the new rate, even when the
// old one had it wait far longer.
TEST_F(ResendPaceTest, ARateChangedOnReloadAppliesToTheNextBatch) {
  SetRate(10);  // 100 s per batch of 1000
  on_send_ = [this] {
    if (starts_.size() == 1) SetRate(1000);  // 1 s per batch
  };
  EXPECT_TRUE(ReadThroughBuff(ClosedFile(2'500)));
  ASSERT_EQ(starts_.size(), 3u);
  const auto at = Offsets();
  EXPECT_NEAR(at[1], 1.0, 0.01);
  EXPECT_NEAR(at[2], 2.0, 0.01);
  ExpectEachOnce(2'500);
}

// A stop while the reader waits for its pace: nothing of the waiting batch is
// sent, the file and its progress stay, and the next pass sends the rest.
TEST_F(ResendPaceTest, AStopWhileWaitingLosesNothing) {
  SetRate(10);
  const std::string path = ClosedFile(1'500);
  std::stop_source stop;
  on_send_ = [&] { stop.request_stop(); };
  EXPECT_FALSE(ReadThroughBuff(path, NormalTier(), stop.get_token()));
  EXPECT_EQ(normal_.Sizes(), (std::vector<std::size_t>{1000}));
  ASSERT_TRUE(std::filesystem::exists(path));
  on_send_ = nullptr;
  EXPECT_TRUE(ReadThroughBuff(path));
  EXPECT_EQ(normal_.Sizes(), (std::vector<std::size_t>{1000, 500}));
  ExpectEachOnce(1'500);
}

TEST_F(ResendPaceTest, AStopEndsTheWaitForThePace) {
  SetRate(10);
  ResendPace pace;
  EXPECT_TRUE(pace.Take(1000, {}));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(pace.Take(1000, stop.get_token()));
  EXPECT_TRUE(pace.Take(1000, {}));  // after the 100 s it asked for
  EXPECT_GE(clock_.Slept(), seconds(100));
}

// The reader task reports a backlog once its directory is empty again: the
// values it sent and the time it took, here two paced batches 10 s apart.
TEST_F(ResendPaceTest, ADrainedBacklogIsReported) {
  SetRate(100);
  ClosedFile(1'500);
  testsupport::LogCapture logs;
  {
    std::jthread reader = FillPointTimmer(DataDir());
    ASSERT_TRUE(Eventually([&] { return Files(DataDir()).empty() && normal_.Calls() == 2; }));
    // Batches at 0 and 10 s, the empty directory seen by the pass a second later.
    EXPECT_TRUE(logs.Contains("resend backlog drained: 1500 values in 11 s to the normal tier"));
  }
}

}  // namespace
}  // namespace agent::cache::testing
