/*
 * Checks the reading of network interface counters, from the text of the device table to rates
 * against link speed. NetIfs reads the table under the host root and LinkSpeed reads an
 * interface's speed, while ParseNetDev takes text, timestamp and a speed callback as arguments and
 * so runs without files. The host root and the clock are process-wide and are reset after use.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "agent/toolkits/sys/net_dev.h"
#include "common/base/clock.h"
#include "common/file/file.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

const std::string kPrefixRoot = std::string(SW_FIXTURES) + "/net_prefix";

std::vector<std::string> Names(const std::vector<NetIf>& v) {
  std::vector<std::string> out;
  for (const auto& n : v) out.push_back(n.Iface);
  return out;
}

// TearDown runs even after a failed ASSERT, so tests on this fixture may change the host root and
// return early without affecting later ones.
class NetDevTest : public ::testing::Test {
 protected:
  void SetUp() override { common::file::SetHostRoot(kPrefixRoot); }
  void TearDown() override { common::file::SetHostRoot(""); }
};

TEST_F(NetDevTest, PrefixesIdleAndMalformedLines) {
  auto with_prefixes = NetIfs({"eth", "bond"});
  ASSERT_TRUE(with_prefixes.ok()) << with_prefixes.error();
  // eth9 never carried a packet; eth5 has 3 fields; lo and docker0 lack the prefixes.
  EXPECT_EQ(Names(*with_prefixes), (std::vector<std::string>{"eth0", "eth1", "bond0"}));

  // An empty prefix list means no filtering, so lo, docker0 and vent0 appear too, in table order.
  auto all = NetIfs({});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(Names(*all), (std::vector<std::string>{"lo", "eth0", "eth1", "bond0", "docker0", "vent0"}));
}

TEST_F(NetDevTest, CountersTotalsAndLinkUtilisation) {
  auto got = NetIfs({});
  ASSERT_TRUE(got.ok());
  std::map<std::string, NetIf> by_name;
  // Keyed by name so that the checks below do not depend on the order of the table.
  for (const auto& n : *got) by_name[n.Iface] = n;

  const NetIf& eth0 = by_name["eth0"];
  EXPECT_EQ(eth0.InBytes, 61232819);
  EXPECT_EQ(eth0.InPackages, 2097);
  EXPECT_EQ(eth0.InErrors, 3);
  EXPECT_EQ(eth0.InDropped, 7);
  EXPECT_EQ(eth0.InMulticast, 12);
  EXPECT_EQ(eth0.OutBytes, 81527);
  EXPECT_EQ(eth0.OutPackages, 989);
  EXPECT_EQ(eth0.OutErrors, 1);
  EXPECT_EQ(eth0.OutDropped, 2);
  EXPECT_EQ(eth0.TotalBytes, 61232819 + 81527);
  EXPECT_EQ(eth0.TotalPackages, 2097 + 989);
  EXPECT_EQ(eth0.TotalErrors, 4);
  EXPECT_EQ(eth0.TotalDropped, 9);
  // 1000 Mbit/s: bits as a share of one second of capacity.
  EXPECT_DOUBLE_EQ(eth0.InPercent, 100.0 * 61232819 * 8 / 1e9);
  // In numbers: 489862552 bits in is about 48.99 percent, and 652216 bits out about 0.065 percent.
  EXPECT_DOUBLE_EQ(eth0.OutPercent, 100.0 * 81527 * 8 / 1e9);

  // 2000 Mbit/s; 125000000 bytes is half a second of it.
  EXPECT_DOUBLE_EQ(by_name["bond0"].InPercent, 50);
  // 100 percent here stands for 2e9 bits, or 250000000 bytes.
  EXPECT_DOUBLE_EQ(by_name["bond0"].OutPercent, 100);
  // No speed file, a speed that does not parse, a speed of 0.
  for (const char* name : {"eth1", "docker0", "vent0", "lo"}) {
    // Without a usable speed the percentage is 0, which avoids a division by zero.
    EXPECT_EQ(by_name[name].InPercent, 0) << name;
    EXPECT_EQ(by_name[name].OutPercent, 0) << name;
  }
  // Traffic in one direction only is read.
  EXPECT_EQ(by_name["eth1"].OutPackages, 32);
}

TEST_F(NetDevTest, LinkSpeedFile) {
  EXPECT_EQ(LinkSpeed("eth0"), 1000);
  EXPECT_EQ(LinkSpeed("docker0"), 0);
  EXPECT_EQ(LinkSpeed("missing0"), 0);
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/net_host/t0");
  EXPECT_EQ(LinkSpeed("eth0"), -1);  // a link that is down, used as it is
}

TEST(ParseNetDev, NonNumbersReadAsZeroAndSpeedNegativePassesThrough) {
  const std::string text =
      "Inter-|   Receive\n"
      " face |bytes\n"
      "  eth0: 800 x 0 0 0 0 0 0 1600 20 0 0 0 0 0 0\n"
      "  eth1:100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n";
  // ParseNetDev appends its results here; the two header lines add no entry.
  std::vector<NetIf> out;
  const common::SysTime ts(std::chrono::seconds(42));
  ParseNetDev(
      text, {}, ts, [](std::string_view) -> int64_t { return -1; }, out);
  ASSERT_EQ(Names(out), (std::vector<std::string>{"eth0", "eth1"}));
  // The "x" costs only its own column: the line is kept and its other counters are read.
  EXPECT_EQ(out[0].InPackages, 0);
  EXPECT_EQ(out[0].InBytes, 800);
  // A speed of -1 is not treated as unknown: 6400 bits over -1e6 gives -0.64 percent.
  EXPECT_DOUBLE_EQ(out[0].InPercent, 100.0 * 800 * 8 / -1e6);
  // The count follows the colon without a blank, so the name has to be split off at the colon.
  EXPECT_EQ(out[1].InBytes, 100);
  EXPECT_EQ(out[1].TS, ts);
}

TEST(NetIfs, UnreadableFileAndClock) {
  common::file::SetHostRoot("/nonexistent-root");
  EXPECT_FALSE(NetIfs({}).ok());
  common::ManualClock clock;
  // A clock under the test's control lets the timestamp be compared exactly at the end.
  common::SetClock(&clock);
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/net_host/t0");
  auto got = NetIfs({});
  common::file::SetHostRoot("");
  // The clock is a local object, so the global pointer to it is cleared before it goes out of
  // scope.
  common::SetClock(nullptr);
  ASSERT_TRUE(got.ok());
  // ifb0 and ifb1 are idle on the captured host.
  EXPECT_EQ(Names(*got), (std::vector<std::string>{"lo", "eth0"}));
  EXPECT_EQ((*got)[0].TS, clock.Now());
}

}  // namespace
}  // namespace agent::toolkits::sys
