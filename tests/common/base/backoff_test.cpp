#include "common/base/backoff.h"

#include <gtest/gtest.h>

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

TEST_F(BackoffTest, PausesDoubleWithinTheirRangeUpToTheCap) {
  struct Case {
    bool highest;
    std::vector<int64_t> seconds;
  };
  const Case cases[] = {
      {false, {1, 2, 4, 8, 16, 30, 30, 30}},
      {true, {2, 4, 8, 16, 32, 60, 60, 60}},
  };
  for (const auto& c : cases) {
    DrawAt(c.highest);
    Backoff backoff(seconds(1), seconds(60));
    std::vector<int64_t> got;
    for (std::size_t i = 0; i < c.seconds.size(); ++i) got.push_back(backoff.Next().count() / 1000);
    EXPECT_EQ(got, c.seconds) << (c.highest ? "highest draws" : "lowest draws");
  }
}

TEST_F(BackoffTest, JitterSpansTheWholeRangeAndResetStartsOver) {
  // Unseeded default source: draws stay in range and do not all coincide.
  Backoff backoff(seconds(1), seconds(60));
  for (int i = 0; i < 5; ++i) (void)backoff.Next();  // ceiling now 60 s
  std::vector<milliseconds> draws;
  for (int i = 0; i < 50; ++i) {
    const auto d = backoff.Next();
    EXPECT_GE(d, seconds(30));
    EXPECT_LE(d, seconds(60));
    draws.push_back(d);
  }
  EXPECT_NE(std::count(draws.begin(), draws.end(), draws.front()), 50);

  EXPECT_EQ(backoff.Rounds(), 55);
  backoff.Reset();
  EXPECT_EQ(backoff.Rounds(), 0);
  const auto first = backoff.Next();
  EXPECT_GE(first, seconds(1));
  EXPECT_LE(first, seconds(2));
}

TEST_F(BackoffTest, FloorHoldsWhenTheCapIsClose) {
  DrawAt(false);
  Backoff backoff(seconds(1), milliseconds(1500));
  EXPECT_EQ(backoff.Next(), seconds(1));  // half the capped ceiling would be 750 ms
  DrawAt(true);
  EXPECT_EQ(backoff.Next(), milliseconds(1500));
}

}  // namespace
}  // namespace common
