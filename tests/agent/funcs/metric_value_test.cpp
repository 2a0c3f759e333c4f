/*
 * Checks how metric records are built. A value is rounded to one decimal as printing it would,
 * infinities and NaN pass through, and tags are joined with commas in the order given. Fields the
 * builders are not given stay empty or zero.
 */
#include "agent/funcs/collector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace agent::funcs {
namespace {

TEST(NewMetricValueTest, RoundsLikeOneDecimalText) {
  struct Case {
    double in;
    double want;
  };
  // 0.25 is an exact tie (to even); 0.35 is stored just below its text.
  const Case cases[] = {{12.345, 12.3}, {0.25, 0.2}, {0.35, 0.3}, {2.75, 2.8}, {-0.05, -0.1}, {1e300, 1e300}};
  // 2.75 is also an exact tie and goes up to the even digit 8, while -0.05 is stored slightly
  // beyond its text and so rounds to -0.1.
  for (const Case& c : cases) {
    EXPECT_EQ(NewMetricValue("m", c.in, "gauge")->Value, c.want) << c.in;
  }
  EXPECT_TRUE(std::isnan(NewMetricValue("m", std::nan(""), "gauge")->Value));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(NewMetricValue("m", inf, "gauge")->Value, inf);
  EXPECT_EQ(NewMetricValue("m", -inf, "gauge")->Value, -inf);
}

TEST(NewMetricValueTest, FillsRecordAndJoinsTags) {
  auto mv = GaugeValue("sys.host.cpu.usage", 1, {"cpu=cpu0", "a=b"});
  EXPECT_EQ(mv->Metric, "sys.host.cpu.usage");
  EXPECT_EQ(mv->MetricType, "gauge");
  EXPECT_EQ(mv->Tags, "cpu=cpu0,a=b");
  EXPECT_EQ(mv->Endpoint, "");
  EXPECT_EQ(mv->Timestamp, 0);
  EXPECT_EQ(mv->Frequency, 0);

  EXPECT_EQ(GaugeValue("m", 1)->Tags, "");
  EXPECT_EQ(NewMetricValue("m", 1, "counter", {"k=v"})->Tags, "k=v");
  EXPECT_EQ(NewMetricValue("m", 1, "counter")->MetricType, "counter");
}

}  // namespace
}  // namespace agent::funcs
