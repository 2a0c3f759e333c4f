/*
 * Checks the disk I/O metrics, which come from the difference between two readings of each
 * device's counters. DiskHistory holds the newest and the older reading. Most tests push made-up
 * readings into it, and the last one fills it through UpdateDiskStats from fixture files under a
 * manual clock. IOStatsMetrics then turns the pairs into rates and gauges for the devices the
 * configuration lets through. History and configuration are shared by the process, so the fixture
 * clears them before and after each test.
 */
#include "agent/funcs/iostats_metrics.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "agent/cgroup/release_version.h"
#include "agent/config/config.h"
#include "agent/toolkits/sys/disk_history.h"
#include "common/base/clock.h"
#include "common/file/file.h"
#include "tests/agent/funcs/net_disk_gauge_lookup.h"

namespace agent::funcs {
namespace {

using namespace agent::toolkits::sys;
using std::chrono::milliseconds;
using testsupport::ExposedGauge;

// Falls on a whole second, so an offset in milliseconds shows directly which second a reading
// belongs to: 900 is still in the first, 1000 opens the next.
const common::SysTime kT0(std::chrono::seconds(1'800'000'000));

// Raw counters for Disk, which shows the field each one fills. Tests give them by position or name
// only those that matter, and the rest stay 0.
struct Counters {
  uint64_t rr = 0, rm = 0, rs = 0, mr = 0, wr = 0, wm = 0, ws = 0, mw = 0, mt = 0;
};

// Builds one reading of a device, stamped at_ms after kT0.
DiskStats Disk(const std::string& name, int64_t at_ms, Counters c = {}) {
  DiskStats d;
  d.Device = name;
  d.ReadRequests = c.rr, d.ReadMerged = c.rm, d.ReadSectors = c.rs, d.MsecRead = c.mr;
  d.WriteRequests = c.wr, d.WriteMerged = c.wm, d.WriteSectors = c.ws, d.MsecWrite = c.mw;
  d.MsecTotal = c.mt;
  d.TS = kT0 + milliseconds(at_ms);
  return d;
}

// Picks the values of one device by its tags. An absent result gives an empty map.
std::map<std::string, double> ByMetric(const CollectResult& r, const std::string& tags) {
  std::map<std::string, double> out;
  if (r) {
    for (const auto& m : *r) {
      if (m->Tags == tags) out[m->Metric] = m->Value;
    }
  }
  return out;
}

class IOStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiskHistory().Clear();
    agent::config::GlobalConfig cfg;
    cfg.collector.diskstats.deviceName.whitelist = {"^(sd|vd|nvme)"};
    // sdz also matches the white list, so it shows that the black list wins.
    cfg.collector.diskstats.deviceName.blacklist = {"^sdz$"};
    agent::config::SetConfig(cfg);
  }
  void TearDown() override {
    DiskHistory().Clear();
    agent::config::SetConfig({});
  }
  // Describes the history as text: ":2" marks a device with both readings, ":1" one with only the
  // newest, which cannot give a difference yet.
  static std::vector<std::string> Keys() {
    std::vector<std::string> out;
    const auto stats = GetDiskStats();
    for (const auto& [k, newest] : *stats.newest) out.push_back(k + (stats.older->count(k) ? ":2" : ":1"));
    return out;
  }
};

// Deltas are divided by whole seconds with integer division, so 2.5 s counts as 2 and remainders
// are dropped: 41 writes give 20 and 7 merged reads give 3. Util is the exception and uses the
// full 2500 ms.
TEST_F(IOStatsTest, RatesOverWholeSecondsAndGauges) {
  DiskHistory().Push({Disk("sdb", 0, {100, 10, 1000, 50, 200, 20, 4000, 100, 500})});
  // 2.5 s later: s = 2, d = 2500 ms.
  DiskHistory().Push({Disk("sdb", 2500, {160, 17, 1000 + 4097, 353, 241, 25, 4000 + 1001, 200, 1500})});
  auto got = IOStatsMetrics();
  ASSERT_TRUE(got.has_value());
  std::vector<std::string> lines;
  for (const auto& m : *got) lines.push_back(m->Metric + " " + m->Tags + " " + fmt::format("{}", m->Value));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "sys.host.disk.io.read.bytes device=sdb 1048576",  // 512 * (4097 / 2)
                       "sys.host.disk.io.write.bytes device=sdb 256000",  // 512 * (1001 / 2)
                       "sys.host.disk.io.read.requests device=sdb 30", "sys.host.disk.io.write.requests device=sdb 20",
                       "sys.host.disk.io.await device=sdb 1",  // (303 + 100) / 101 = 3, then / 2
                       "sys.host.disk.io.rrqm.requests device=sdb 3", "sys.host.disk.io.wrqm.requests device=sdb 2",
                       "sys.host.disk.io.util device=sdb 40",  // 1000 busy ms of 2500
                   }));
  // Request gauges hold the counts over the interval, not per second.
  EXPECT_EQ(ExposedGauge("sys_host_disk_io_read_requests", {{"device", "sdb"}}), 60);
  // The count of 41 is kept whole here, while the metric above shows 20.
  EXPECT_EQ(ExposedGauge("sys_host_disk_io_write_requests", {{"device", "sdb"}}), 41);
  EXPECT_EQ(ExposedGauge("sys_host_disk_io_util", {{"device", "sdb"}}), 40);
  EXPECT_EQ(ExposedGauge("sys_host_disk_io_read_bytes", {{"device", "sdb"}}), 1048576);
  EXPECT_EQ(ExposedGauge("sys_host_disk_io_Write_bytes", {{"device", "sdb"}}), 256000);

  // IODelta gives the plain difference, 160 - 100 = 60, and for TS the interval in milliseconds.
  // An unknown device gives 0.
  EXPECT_EQ(IODelta("sdb", IOReadRequests), 60u);
  EXPECT_EQ(IODelta("sdb", TS), 2500u);
  EXPECT_EQ(IODelta("nosuch", IOReadRequests), 0u);
}

// The first case has 2048 sectors over 1.02 s, which counts as 1 s: 2048 * 512 = 1048576. In the
// second the readings lie in different seconds, so both are kept, but 900 ms holds no whole second
// to divide by. Busy time of 1005 ms in 1002 ms is capped at 100.
TEST_F(IOStatsTest, IntervalEdgesAndFilters) {
  struct Case {
    const char* name;
    int64_t first_at_ms, second_at_ms;
    Counters older, newer;
    std::map<std::string, double> expect;  // metric -> value; empty: no values
  };
  const Case cases[] = {
      {"1.02 s apart", 0, 1020, {0, 0, 0}, {0, 0, 2048}, {{"sys.host.disk.io.read.bytes", 1048576}}},
      {"0.9 s apart yields nothing", 500, 1400, {0, 0, 0}, {5, 0, 2048}, {}},
      {"busy longer than the interval", 0, 1002, {.mt = 0}, {.mt = 1005}, {{"sys.host.disk.io.util", 100}}},
      {"no request completed: await 0", 0, 1000, {.mr = 10}, {.mr = 20}, {{"sys.host.disk.io.await", 0}}},
      {"counter reset reads as 0, not 2^64", 0, 1000, {.rs = 5000}, {.rs = 10}, {{"sys.host.disk.io.read.bytes", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiskHistory().Clear();
    DiskHistory().Push({Disk("sda", c.first_at_ms, c.older)});
    DiskHistory().Push({Disk("sda", c.second_at_ms, c.newer)});
    auto got = IOStatsMetrics();
    // With nothing to report the result itself is absent, so there is no list to search.
    if (c.expect.empty()) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    auto v = ByMetric(got, "device=sda");
    for (const auto& [metric, value] : c.expect) EXPECT_EQ(v[metric], value) << metric;
  }

  // All three devices have two readings one second apart, so only the name filters can keep one
  // out.
  DiskHistory().Clear();
  DiskHistory().Push({Disk("sda", 0), Disk("sdz", 0), Disk("loop0", 0)});
  DiskHistory().Push({Disk("sda", 1000), Disk("sdz", 1000), Disk("loop0", 1000)});
  auto got = IOStatsMetrics();
  ASSERT_TRUE(got.has_value());
  for (const auto& m : *got) EXPECT_EQ(m->Tags, "device=sda");  // loop0 not white, sdz black
  agent::config::SetConfig({});
  EXPECT_FALSE(IOStatsMetrics().has_value());  // an empty white list keeps nothing
}

// Follows the history through a series of readings. A device's newest reading moves to older when
// one from a later second arrives. If the number of devices read differs from the number held, the
// history is rebuilt from the current devices, which keep their earlier reading.
TEST_F(IOStatsTest, HistoryShiftsPerSecondAndRebuildsWhenTheCountChanges) {
  DiskHistory().Push({Disk("sda", 0, {.rr = 1}), Disk("sdb", 0)});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"sda:1", "sdb:1"}));
  // A second reading within the same second leaves the entry as it is.
  DiskHistory().Push({Disk("sda", 900, {.rr = 2}), Disk("sdb", 900)});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"sda:1", "sdb:1"}));
  EXPECT_EQ(GetDiskStats().newest->at("sda")->ReadRequests, 1u);
  // Fewer devices: rebuilt, sdb dropped.
  DiskHistory().Push({Disk("sda", 1000, {.rr = 3})});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"sda:2"}));
  EXPECT_EQ(GetDiskStats().older->at("sda")->ReadRequests, 1u);
  DiskHistory().Push({Disk("sda", 2000), Disk("sdc", 2000)});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"sda:2", "sdc:1"}));
  // Same count, one device swapped: the vanished one stays until the count changes.
  DiskHistory().Push({Disk("sda", 3000), Disk("sdd", 3000)});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"sda:2", "sdc:1", "sdd:1"}));
  // Three devices are held but two were read, so this push rebuilds the history and sdc goes.
  DiskHistory().Push({Disk("sda", 4000), Disk("sdd", 4000)});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"sda:2", "sdd:2"}));
}

// Two good readings one second apart are followed by one that fails. The values at the end still
// come from the first two, so a failed read must leave the history untouched.
TEST_F(IOStatsTest, SamplerReadsHostFileAndKeepsHistoryOnFailure) {
  common::ManualClock clock(kT0);
  common::SetClock(&clock);
  agent::cgroup::SetReleaseVersion("6.18.44-fc-v1782");
  agent::config::UpdateConfig(
      [](agent::config::GlobalConfig& c) { c.collector.diskstats.deviceName.whitelist = {"^vda$"}; });
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/disk_k6");
  EXPECT_TRUE(UpdateDiskStats().ok());
  // Moves the second reading into a new second. Without this it would count as a repeat and be
  // ignored.
  clock.Advance(std::chrono::seconds(1));
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/disk_k6_next");
  EXPECT_TRUE(UpdateDiskStats().ok());
  clock.Advance(std::chrono::seconds(1));
  common::file::SetHostRoot("/nonexistent-root");
  EXPECT_FALSE(UpdateDiskStats().ok());
  common::file::SetHostRoot("");
  // The clock is a local object, so it is taken out of use before it goes out of scope.
  common::SetClock(nullptr);

  auto v = ByMetric(IOStatsMetrics(), "device=vda");
  // The interval is 1 s, so the rates equal the deltas: 33280 sectors, 179 writes, and 132 busy ms
  // of 1000 for a util of 13.2.
  EXPECT_EQ(v["sys.host.disk.io.read.bytes"], 512.0 * (3322754 - 3289474));
  EXPECT_EQ(v["sys.host.disk.io.write.requests"], 20689 - 20510);
  EXPECT_EQ(v["sys.host.disk.io.util"], 100.0 * (11876 - 11744) / 1000);
}

}  // namespace
}  // namespace agent::funcs
