/*
 * Checks BuildMappers, which makes a table of 15 rows, each with a period and the collectors to
 * run at it. Periods come from the global configuration at the time of the call, and collectors
 * are matched to rows by name.
 */
#include "agent/funcs/mappers.h"

#include <gtest/gtest.h>

#include "agent/config/config.h"

namespace agent::funcs {
namespace {

class BuildMappersTest : public ::testing::Test {
 protected:
  void TearDown() override { config::SetConfig({}); }
};

std::vector<int64_t> Periods(const std::vector<FuncsAndInterval>& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.Interval);
  return out;
}

// Rows without a setting of their own take transfer.interval. Each value below 1 becomes 60,
// whether 0 or -5, while 1 is kept as the smallest valid period.
TEST_F(BuildMappersTest, RowPeriodsFollowSettingsAndDefaultBelowOne) {
  config::GlobalConfig cfg;
  cfg.transfer.interval = 30;
  cfg.interval = {.cpu = 11, .net = 12, .mem = 13, .load = 14, .diskio = 15, .agent = 16};
  config::SetConfig(cfg);
  EXPECT_EQ(Periods(BuildMappers({})),
            (std::vector<int64_t>{30, 15, 30, 14, 13, 11, 12, 30, 16, 30, 30, 30, 30, 30, 30}));

  cfg.transfer.interval = 0;
  cfg.interval = {.cpu = 0, .net = -5, .mem = 13, .load = 0, .diskio = 1, .agent = 0};
  config::SetConfig(cfg);
  EXPECT_EQ(Periods(BuildMappers({})),
            (std::vector<int64_t>{60, 1, 60, 60, 13, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60}));
  EXPECT_EQ(Mappers.size(), 15u);

  // Built once: a later change of the configuration leaves the table alone.
  cfg.interval.cpu = 5;
  config::SetConfig(cfg);
  // Row 5 takes the cpu period. It was 0 when the table was built, so it stays at 60 although the
  // setting is now 5.
  EXPECT_EQ(Mappers[5].Interval, 60);
}

TEST_F(BuildMappersTest, CollectorsLandInTheirRowInCallingOrder) {
  auto fn = [](int n) { return [n] { return CollectResult(MetricList(n)); }; };
  // Given out of order and with a name no row knows.
  CollectorFns available = {{"agent/funcs.SocketStatSummaryMetrics", fn(2)},
                            {"agent/funcs.Top", fn(1)},
                            {"agent/funcs.CpuMetrics", fn(3)},
                            {"agent/funcs.NoSuchCollector", fn(4)}};
  const auto& rows = BuildMappers(available);
  ASSERT_EQ(rows.size(), 15u);
  // Top comes first although it was given second: the order within a row is the table's own.
  ASSERT_EQ(rows[2].Fs.size(), 2u);
  EXPECT_EQ(rows[2].Fs[0].name, "agent/funcs.Top");
  EXPECT_EQ(rows[2].Fs[0].fn()->size(), 1u);
  EXPECT_EQ(rows[2].Fs[1].name, "agent/funcs.SocketStatSummaryMetrics");
  ASSERT_EQ(rows[5].Fs.size(), 1u);
  EXPECT_EQ(rows[5].Fs[0].name, "agent/funcs.CpuMetrics");
  size_t total = 0;
  for (const auto& r : rows) total += r.Fs.size();
  // Four were given, and the one with the unknown name is dropped without an error.
  EXPECT_EQ(total, 3u);
}

}  // namespace
}  // namespace agent::funcs
