#include "agent/cache/tier.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/cache/receive_data.h"
#include "tests/agent/cache/cache_fixture.h"

namespace agent::cache::testing {
namespace {

using std::chrono::seconds;

// A clock that only moves when told to, so a pause between attempts holds.
class TierTest : public CacheTest {
 protected:
  TierTest() : CacheTest(/*auto_advance=*/false) {}
  void SetUp() override {
    CacheTest::SetUp();
    common::SetRandSource([](int64_t n) { return n - 1; });  // every pause longer than zero
    config::UpdateConfig([](config::GlobalConfig& c) { c.transfer.gray = "transfergray"; });
    normal_.fallback = false;
    gray_.fallback = false;
  }
};

TEST_F(TierTest, PathsNameTheirTier) {
  EXPECT_EQ(&TierOfPath("/var/data/resend"), &NormalTier());
  EXPECT_EQ(&TierOfPath("/var/data/resendgray"), &GrayTier());
  EXPECT_EQ(&TierOfPath("/gray/resend/17000"), &GrayTier());
}

// Both senders of a batch, the batcher and the resend reader, end their
// attempts when a stop arrives during the pause after a failed attempt.
TEST_F(TierTest, StopDuringThePauseEndsTheAttempts) {
  struct Case {
    const char* name;
    bool batcher;
    const Tier& tier;
  };
  const Case cases[] = {
      {"batcher, normal tier", true, NormalTier()},
      {"resend reader, normal tier", false, NormalTier()},
      {"resend reader, gray tier", false, GrayTier()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto calls0 = normal_.Calls() + gray_.Calls();
    bool delivered = true;
    ReceiveData data(10);
    std::jthread sender([&](std::stop_token st) {
      if (c.batcher) {
        data.appendData(Value("m"));
        data.sendData(st);
      } else {
        delivered = sendData({Value("m")}, c.tier, st);
      }
    });
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    sender.request_stop();
    sender.join();
    EXPECT_EQ(normal_.Calls() + gray_.Calls(), calls0 + 1);
    if (!c.batcher) {
      EXPECT_FALSE(delivered);
    }
  }
  // The batcher tried the gray tier no more after the stop, and kept the batch
  // for both tiers' resend buffers.
  EXPECT_EQ(gray_.Calls(), 1u);
  EXPECT_EQ(Files(DataDir()).size(), 1u);
  EXPECT_EQ(Files(GrayDir()).size(), 1u);
}

TEST_F(TierTest, AttemptsCountRetriesAndReportEachOutcome) {
  normal_.script = {false, false, true};
  std::vector<std::pair<bool, int>> seen;
  std::jthread sender([&] {
    EXPECT_TRUE(SendAttempts(NormalTier(), {Value("m")}, {}, [&](bool ok, int a) { seen.emplace_back(ok, a); }));
  });
  // Pauses of RandInt(5) and RandInt(30) seconds: 4 s, then 29 s.
  int sleeps = 0;
  for (int s : {4, 29}) {
    ++sleeps;
    ASSERT_TRUE(Eventually([&] { return clock_.Sleeps() >= sleeps; }));
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(seconds(s));
  }
  sender.join();
  EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{{false, 0}, {false, 1}, {true, 2}}));
  EXPECT_EQ(normal_.attempts, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Retries(), 2);
  EXPECT_EQ(clock_.Slept(), seconds(33));
}

}  // namespace
}  // namespace agent::cache::testing
