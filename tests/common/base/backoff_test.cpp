#include "common/base/backoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "common/base/random.h"

namespace common {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class BackoffTest : public ::testing::Test {
 protected:
  // Every draw returns the lowest (0) or the highest (n - 1) value allowed.
  void DrawAt(bool highest) {
    SetRandSource([highest](int64_t n) { return highest ? n - 1 : 0; });
  }
  void TearDown() override { SetRandSource({}); }
};

TEST_F(BackoffTest, CeilingsDoubleFromTheFirstUpToTheCapAndDrawsReachTheFloor) {
  struct Case {
    bool highest;
    std::vector<int64_t> ms;
  };
  const Case cases[] = {
      {false, {250, 250, 250, 250, 250, 250}},
      {true, {4'000, 8'000, 16'000, 32'000, 60'000, 60'000}},
  };
  for (const auto& c : cases) {
    DrawAt(c.highest);
    Backoff backoff(milliseconds(250), seconds(4), seconds(60));
    std::vector<int64_t> got;
    for (std::size_t i = 0; i < c.ms.size(); ++i) got.push_back(backoff.Next().count());
    EXPECT_EQ(got, c.ms) << (c.highest ? "highest draws" : "lowest draws");
  }
}

// Full jitter: at the cap the draws cover the whole of [floor, cap], the lower
// half included, which a fleet needs to spread its retries.
TEST_F(BackoffTest, JitterSpansTheWholeRangeAndResetStartsOver) {
  Backoff backoff(milliseconds(250), seconds(4), seconds(60));
  for (int i = 0; i < 5; ++i) (void)backoff.Next();  // ceiling now 60 s
  std::vector<milliseconds> draws;
  for (int i = 0; i < 200; ++i) draws.push_back(backoff.Next());
  EXPECT_GE(*std::min_element(draws.begin(), draws.end()), milliseconds(250));
  EXPECT_LE(*std::max_element(draws.begin(), draws.end()), seconds(60));
  const auto low = std::count_if(draws.begin(), draws.end(), [](milliseconds d) { return d < seconds(20); });
  const auto high = std::count_if(draws.begin(), draws.end(), [](milliseconds d) { return d > seconds(40); });
  EXPECT_GT(low, 20);  // about a third each
  EXPECT_GT(high, 20);

  EXPECT_EQ(backoff.Rounds(), 205);
  backoff.Reset();
  EXPECT_EQ(backoff.Rounds(), 0);
  DrawAt(true);
  EXPECT_EQ(backoff.Next(), seconds(4));
}

TEST_F(BackoffTest, CapBelowTheFirstCeilingOrTheFloorBounds) {
  DrawAt(true);
  Backoff capped(milliseconds(250), seconds(4), seconds(2));
  EXPECT_EQ(capped.Next(), seconds(2));
  EXPECT_EQ(capped.Next(), seconds(2));
  DrawAt(false);
  Backoff tight(seconds(1), milliseconds(500), seconds(60));
  EXPECT_EQ(tight.Next(), milliseconds(500));  // a floor above the ceiling gives way
  EXPECT_EQ(tight.Next(), seconds(1));
}

}  // namespace
}  // namespace common
