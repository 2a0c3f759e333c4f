/*
 * Feeds pairs of interface counter readings into the shared net history and checks the rates,
 * counts, percentages and gauges computed from them. Text in /proc/net/dev form goes through the
 * parser into NetHistory(), and NetMetrics() then compares an interface's older reading with its
 * newest. Two tests push hand-written readings, and the last one runs the sampler UpdateIfStats()
 * on fixture files. The history outlives a test, so the fixture clears it before and after, and
 * resets the config too.
 */
#include "agent/funcs/net_metrics.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "agent/config/config.h"
#include "agent/toolkits/sys/net_history.h"
#include "common/base/clock.h"
#include "common/file/file.h"
#include "tests/agent/funcs/net_disk_gauge_lookup.h"

namespace agent::funcs {
namespace {

using namespace agent::toolkits::sys;
using testsupport::ExposedGauge;

const common::SysTime kT0(std::chrono::seconds(1'800'000'000));

// One /proc/net/dev reading of the given lines, on 1000 Mbit/s links.
std::vector<NetIf> Reading(const std::string& lines, int64_t at_s) {
  std::vector<NetIf> out;
  // The two header lines take the place of the kernel's own. The callback answers 1000 for any
  // interface name, which fixes the link speed the percentages are based on.
  agent::toolkits::sys::ParseNetDev(
      "Inter-|\n face |\n" + lines, {}, kT0 + std::chrono::seconds(at_s),
      [](std::string_view) -> int64_t { return 1000; }, out);
  return out;
}

// Indexes values by tag string and then by metric name. Looking up an absent metric with [] adds a
// 0, so use count() or size() to show that a value was not reported.
std::map<std::string, std::map<std::string, double>> ByIface(const CollectResult& r) {
  std::map<std::string, std::map<std::string, double>> out;
  if (r) {
    for (const auto& m : *r) out[m->Tags][m->Metric] = m->Value;
  }
  return out;
}

class NetMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { NetHistory().Clear(); }
  void TearDown() override {
    NetHistory().Clear();
    agent::config::SetConfig({});
  }
};

TEST_F(NetMetricsTest, RatesCountsPercentagesAndGauges) {
  // Over 60 s: 7500000000 bytes in (a 1000 Mbit/s link's full capacity), 120000
  // packets in with 30 dropped and 60 errors; 6000000 bytes out in 600 packets
  // with 6 dropped.
  const std::string t0 = "  eth0: 1000000 1000 0 0 0 0 0 0 500 5 0 0 0 0 0 0\n";
  const std::string t1 = "  eth0: 7501000000 121000 60 30 0 0 0 0 6000500 605 0 6 0 0 0 0\n";
  NetHistory().Push(Reading(t0, 0));
  EXPECT_FALSE(NetMetrics().has_value());  // one reading only
  NetHistory().Push(Reading(t1, 60));
  auto got = NetMetrics();
  ASSERT_TRUE(got.has_value());
  std::vector<std::string> lines;
  for (const auto& m : *got) lines.push_back(m->Metric + " " + m->Tags + " " + fmt::format("{}", m->Value));
  // Bytes, packets and errors are per second, so 60 errors over 60 s give 1. Dropped packets are
  // the plain difference, so 30 stays 30.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "sys.host.net.in.bytes iface=eth0 125000000",
                       "sys.host.net.out.bytes iface=eth0 100000",
                       "sys.host.net.in.packets iface=eth0 2000",
                       "sys.host.net.out.packets iface=eth0 10",
                       "sys.host.net.in.errors iface=eth0 1",
                       "sys.host.net.out.errors iface=eth0 0",
                       "sys.host.net.in.dropped iface=eth0 30",
                       "sys.host.net.out.dropped iface=eth0 6",
                       "sys.host.net.in.percent iface=eth0 100",  // 6000 points over 60 s
                       "sys.host.net.out.percent iface=eth0 0.1",
                       "sys.host.net.in.dropped.percent iface=eth0 0",  // 3000 / 120000 truncated
                       "sys.host.net.out.dropped.percent iface=eth0 1",
                   }));
  EXPECT_EQ(ExposedGauge("sys_host_net_in_bytes", {{"iface", "eth0"}}), 125000000);
  EXPECT_EQ(ExposedGauge("sys_host_net_out_bytes", {{"iface", "eth0"}}), 100000);
  EXPECT_DOUBLE_EQ(*ExposedGauge("sys_host_net_in_percent", {{"iface", "eth0"}}), 100);
  // 6000000 bytes are 48 Mbit, or 0.8 Mbit/s over 60 s, which is 0.08 % of the link. The gauge
  // keeps that figure, while the record above was rounded to 0.1.
  EXPECT_DOUBLE_EQ(*ExposedGauge("sys_host_net_out_percent", {{"iface", "eth0"}}), 0.08);

  // NetDelta gives the difference between the two readings without dividing by time. For NetTS
  // that is the elapsed seconds, and an unknown interface gives 0.
  EXPECT_EQ(NetDelta("eth0", NetInDropped), 30);
  EXPECT_EQ(NetDelta("eth0", NetTS), 60);
  EXPECT_EQ(NetDelta("nosuch", NetInBytes), 0);
}

TEST_F(NetMetricsTest, VentInterfacesResetsAndSubSecondPairs) {
  NetHistory().Push(
      Reading("xvent1: 1000 10 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "  eth0: 9000 90 0 0 0 0 0 0 9000 90 0 0 0 0 0 0\n",
              0));
  NetHistory().Push(
      Reading("xvent1: 61000 20 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "  eth0: 3000 30 0 0 0 0 0 0 3000 30 0 0 0 0 0 0\n",
              60));
  auto v = ByIface(NetMetrics());
  // No utilisation values for a name containing "vent", but its gauges are set.
  EXPECT_EQ(v["iface=xvent1"].size(), 10u);
  EXPECT_EQ(v["iface=xvent1"].count("sys.host.net.in.percent"), 0u);
  // 60000 bytes in 60 s come to 0.0008 %, visible in the gauge because it is not rounded to one
  // decimal.
  EXPECT_DOUBLE_EQ(*ExposedGauge("sys_host_net_in_percent", {{"iface", "xvent1"}}), 100.0 * 60000 * 8 / 1e9 / 60);
  // A re-created interface: negative differences reported as they are.
  EXPECT_EQ(v["iface=eth0"]["sys.host.net.in.bytes"], -100);
  // (30 - 90) / 60 s is -1, just as (3000 - 9000) / 60 s is -100 for the bytes.
  EXPECT_EQ(v["iface=eth0"]["sys.host.net.in.packets"], -1);

  // Readings less than a whole second apart give no rates instead of infinities.
  NetHistory().Clear();
  NetHistory().Push(Reading("  eth0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n", 0));
  NetHistory().Push(Reading("  eth0: 2 2 0 0 0 0 0 0 2 2 0 0 0 0 0 0\n", 0));
  EXPECT_FALSE(NetMetrics().has_value());
}

TEST_F(NetMetricsTest, SamplerReadsHostFilesAndKeepsUnreadInterfaces) {
  // Sampling times come from this clock, so the two good readings are exactly 5 s apart.
  common::ManualClock clock(kT0);
  common::SetClock(&clock);
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/net_host/t0");
  EXPECT_TRUE(UpdateIfStats().ok());
  clock.Advance(std::chrono::seconds(5));
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/net_host/t1");
  EXPECT_TRUE(UpdateIfStats().ok());
  // A failed read leaves the history as it was.
  common::file::SetHostRoot("/nonexistent-root");
  EXPECT_FALSE(UpdateIfStats().ok());
  // eth0 no longer matches the prefixes and keeps its last pair.
  agent::config::GlobalConfig cfg;
  cfg.collector.ifaceprefix = {"lo"};
  agent::config::SetConfig(cfg);
  clock.Advance(std::chrono::seconds(5));
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/net_host/t1");
  EXPECT_TRUE(UpdateIfStats().ok());
  // The host root and clock are put back before the first ASSERT, because a failed ASSERT leaves
  // the test at once and later tests would inherit a pointer to a destroyed clock.
  common::file::SetHostRoot("");
  common::SetClock(nullptr);

  auto hist = NetHistory().Snapshot();
  ASSERT_EQ(hist.newest->size(), 2u);
  // The third sampling covered only lo, so eth0 still holds its t0 and t1 readings. A sampling
  // must not drop interfaces it did not read.
  EXPECT_EQ(hist.newest->at("eth0")->TS - hist.older->at("eth0")->TS, std::chrono::seconds(5));
  auto v = ByIface(NetMetrics());
  EXPECT_EQ(v["iface=eth0"]["sys.host.net.in.bytes"], 0);
  EXPECT_EQ(v["iface=eth0"]["sys.host.net.in.percent"], 0);  // speed -1, counters unchanged
  EXPECT_EQ(v["iface=lo"]["sys.host.net.in.bytes"], 0);      // t1 read twice
  EXPECT_EQ(hist.older->at("lo")->InBytes, 85803);
}

}  // namespace
}  // namespace agent::funcs
