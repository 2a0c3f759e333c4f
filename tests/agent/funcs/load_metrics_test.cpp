#include <gtest/gtest.h>
#include <prometheus/registry.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "agent/funcs/loadavg_metrics.h"
#include "agent/stats/gauges.h"
#include "common/file/file.h"

namespace agent::funcs {
namespace {

std::optional<double> PlainGauge(const std::string& family) {
  for (const auto& f : agent::stats::GaugeRegistry()->Collect()) {
    if (f.name == family && f.metric.size() == 1) return f.metric[0].gauge.value;
  }
  return std::nullopt;
}

TEST(LoadAvgMetrics, FixtureValuesAndGauges) {
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/proc_load_host");
  auto got = LoadAvgMetrics();  // 0.21 0.16 0.08
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/proc_load_short");
  auto short_line = LoadAvgMetrics();
  common::file::SetHostRoot("");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0]->Metric, "sys.host.loadavg1min");
  EXPECT_EQ((*got)[1]->Metric, "sys.host.loadavg5min");
  EXPECT_EQ((*got)[2]->Metric, "sys.host.loadavg15min");
  EXPECT_DOUBLE_EQ((*got)[0]->Value, 0.2);
  EXPECT_DOUBLE_EQ((*got)[2]->Value, 0.1);
  // The gauges keep the unrounded figures.
  EXPECT_EQ(PlainGauge("sys_host_loadavg1min"), 0.21);
  EXPECT_EQ(PlainGauge("sys_host_loadavg15min"), 0.08);
  EXPECT_FALSE(short_line.has_value());
}

double FirstLoad() {
  double v = -1;
  FILE* p = ::popen("cat /proc/loadavg", "r");
  if (!p) return v;
  if (std::fscanf(p, "%lf", &v) != 1) v = -1;
  ::pclose(p);
  return v;
}

TEST(LoadAvgMetrics, AgreesWithProcLoadavgOnThisHost) {
  ASSERT_EQ(common::file::HostRoot(), "");
  // The kernel moves the averages every few seconds: the value read by the
  // collector equals one of the two readings around it.
  double before = FirstLoad();
  auto got = LoadAvgMetrics();
  double after = FirstLoad();
  ASSERT_GE(before, 0);
  ASSERT_TRUE(got.has_value());
  const double v = (*got)[0]->Value;
  // One decimal as "%.1f" prints it lies within 0.05 of the reading (a tie
  // such as 3.25 goes to the even digit, so no other rounding is a reference).
  EXPECT_TRUE(std::abs(v - before) < 0.0501 || std::abs(v - after) < 0.0501)
      << v << " vs " << before << " / " << after;
  const double gauge = PlainGauge("sys_host_loadavg1min").value_or(-1);
  EXPECT_TRUE(gauge == before || gauge == after) << gauge << " vs " << before << " / " << after;
}

}  // namespace
}  // namespace agent::funcs
