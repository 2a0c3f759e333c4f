#include "common/base/ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace common {
namespace {

using std::chrono::seconds;

class TickerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(&clock_); }
  void TearDown() override { SetClock(nullptr); }
  ManualClock clock_;
};

TEST_F(TickerTest, TicksOnTheGridOfTheFirstDeadline) {
  Ticker ticker(seconds(10));
  EXPECT_FALSE(ticker.Due());
  EXPECT_EQ(ticker.Remaining(), seconds(10));
  clock_.Advance(seconds(10));
  EXPECT_TRUE(ticker.Due());
  EXPECT_FALSE(ticker.Due());
  // A late look does not move the grid: the next tick is still at 20 s.
  clock_.Advance(seconds(3));
  EXPECT_EQ(ticker.Remaining(), seconds(7));
}

TEST_F(TickerTest, MissedTicksCollapseIntoOne) {
  Ticker ticker(seconds(10));
  clock_.Advance(seconds(35));  // deadlines at 10, 20 and 30 s passed
  EXPECT_TRUE(ticker.Due());
  EXPECT_FALSE(ticker.Due());
  EXPECT_EQ(ticker.Remaining(), seconds(5));  // back on the grid at 40 s
}

TEST_F(TickerTest, WaitSleepsToTheDeadlineAndEndsOnStop) {
  Ticker ticker(seconds(10));
  std::stop_source stop;
  std::atomic<int> ticks = 0;
  std::jthread waiter([&] {
    while (ticker.Wait(stop.get_token())) ++ticks;
  });
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(seconds(10));
  // The waiter counted the tick and went back to sleep for the next one.
  const auto deadline = std::chrono::steady_clock::now() + seconds(5);
  while (clock_.Sleeps() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(ticks, 1);
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace common
