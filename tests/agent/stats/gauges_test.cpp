/*
 * Checks the process-wide gauge store through its public calls: which families the registry lists
 * and in what order, how label values pair with label names, and how members are dropped. The
 * listing test needs a registry nobody has touched, so it runs in a child process and answers
 * through its exit code. The other tests share the registry of the test process and therefore look
 * for their own members instead of expecting an exact content.
 */
#include "agent/stats/gauges.h"

#include <gtest/gtest.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace agent::stats {
namespace {

using Listing = std::vector<std::pair<std::string, std::string>>;  // name, help

// Families shown from the start, in the order they must be registered.
const Listing kAtStart = {
    {"sys_host_cpu_usage", "node cpu usage"},
    {"sys_host_cpu_iowait", "node cpu iowait"},
    {"sys_host_cpu_irq", "node cpu irq"},
    {"sys_host_cpu_softirq", "node cpu softirq"},
    {"sys_host_cpu_idle", "node cpu idle"},
    {"sys_host_cpu_user", "node cpu user"},
    {"sys_host_cpu_nice", "node cpu nice"},
    {"sys_host_cpu_system", "node cpu system"},
    {"sys_host_cpu_steal", "node cpu steal"},
    {"sys_host_cpu_guest", "node cpu guest"},
    {"sys_host_disk_io_read_requests", "node disk read iops"},
    {"sys_host_disk_io_write_requests", "node disk write iops"},
    {"sys_host_disk_io_util", "node disk io util"},
    {"sys_host_disk_df_free", "node disk df free"},
    {"sys_host_disk_df_used", "node disk df used"},
    {"sys_host_disk_df_free_percent", "node disk df free percent"},
    {"sys_host_disk_df_used_percent", "node disk df used percent"},
    {"sys_host_disk_inodes_free", "node disk inodes free"},
    {"sys_host_disk_inodes_used", "node disk inodes used"},
    {"sys_host_disk_inodes_free_percent", "node disk inodes free percent"},
    {"sys_host_disk_inodes_used_percent", "node disk inodes used percent"},
    {"sys_host_disk_io_read_bytes", "node disk io read bytes"},
    {"sys_host_disk_io_Write_bytes", "node disk io write bytes"},
    {"sys_host_net_in_bytes", "node net in bytes"},
    {"sys_host_net_out_bytes", "node net out bytes"},
    {"sys_host_net_in_percent", "node net in percent"},
    {"sys_host_net_out_percent", "node net out percent"},
    {"sys_host_loadavg1min", "node load avg 1 min"},
    {"sys_host_loadavg5min", "node load avg 5 min"},
    {"sys_host_loadavg15min", "node load avg 15 min"},
    {"sys_host_plugin_current_latency", "node plugin current latency"},
    {"sys_host_plugin_max_latency", "node plugin max latency"},
    {"sys_host_plugin_fail_num", "node plugin fail number"},
    {"skywatch3_agent_plugin_last_run_failed", "1 when the plugin's last run failed, else 0."},
    {"transfer_connections_create", "connections create nums"},
    {"heartbeat_connections_create", "connections create nums"},
};

// These must stay out of the listing until RegisterMemoryGauges is called, and then follow the
// families shown from the start.
const Listing kMemory = {
    {"sys_host_memory_used", "node memory used"},
    {"sys_host_memory_free", "node memory free"},
    {"sys_host_memory_used_percent", "node memory used percent"},
    {"sys_host_memory_free_percent", "node memory free percent"},
};

// Keeps the order in which Collect returns the families, so comparing two listings checks order as
// well as names and help texts.
Listing Listed() {
  Listing out;
  for (const auto& f : GaugeRegistry()->Collect()) out.emplace_back(f.name, f.help);
  return out;
}

// Walks the ids by number, which relies on GaugeId running from 0 to kCount without gaps. Two
// label values are passed whatever the family; those past its label names are ignored.
void SetEvery() {
  for (int i = 0; i < static_cast<int>(GaugeId::kCount); ++i) SetGauge(static_cast<GaugeId>(i), {"a", "b"}, 1);
}

std::string Show(const Listing& l) {
  std::string out;
  for (const auto& [name, help] : l) out += name + " \"" + help + "\"\n";
  return out;
}

// Runs in a fresh process (the registry is process-wide and other tests may
// already have registered the memory gauges); reports mismatches on stderr.
[[noreturn]] void CheckRegistryLifecycle() {
  int failures = 0;
  // Prints and counts a mismatch instead of using a gtest check, because the parent process sees
  // just the exit code and stderr of this one. Counting lets the later stages run and report too.
  auto expect = [&](const char* what, const Listing& want) {
    const Listing got = Listed();
    if (got == want) return;
    ++failures;
    std::fprintf(stderr, "%s: want\n%sgot\n%s", what, Show(want).c_str(), Show(got).c_str());
  };

  InitGauges();
  // Families are collected once they hold a member; setting every id also
  // shows that hidden families and unregistered memory gauges stay out.
  SetEvery();
  expect("before memory registration", kAtStart);

  RegisterMemoryGauges();
  // Set again because a family is listed once it holds a member, and the first round ran before
  // the memory families were registered.
  SetEvery();
  Listing all = kAtStart;
  all.insert(all.end(), kMemory.begin(), kMemory.end());
  expect("after memory registration", all);

  RegisterMemoryGauges();  // a second call changes nothing
  expect("after second registration", all);
  // Exit code 0 means that the three listings matched, which is what the parent test waits for.
  // The function must end the process here, as it is declared not to return.
  std::exit(failures == 0 ? 0 : 1);
}

TEST(GaugesTest, RegistryOrderAndMemoryRegistration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the binary: fresh registry
  EXPECT_EXIT(CheckRegistryLifecycle(), ::testing::ExitedWithCode(0), "");
}

// Values are given by position and must come back paired with the family's label names:
// "/dev/sda1" with device, "/data" with mount. The check reads through Collect, so it covers what
// a scrape would see.
TEST(GaugesTest, LabelValuesFollowFamilyLabelOrder) {
  SetGauge(GaugeId::DiskDfUsedPercent, {"/dev/sda1", "/data"}, 42.5);
  SetGauge(GaugeId::LoadAvg1Min, {}, 0.75);
  bool df_seen = false, load_seen = false;
  for (const auto& f : GaugeRegistry()->Collect()) {
    for (const auto& m : f.metric) {
      // Matching on the value as well picks out this test's member, since the family may hold
      // members set elsewhere in the process.
      if (f.name == "sys_host_disk_df_used_percent" && m.gauge.value == 42.5) {
        // An ASSERT, because the lines below index both labels.
        ASSERT_EQ(m.label.size(), 2u);
        EXPECT_EQ(m.label[0].name, "device");
        EXPECT_EQ(m.label[0].value, "/dev/sda1");
        EXPECT_EQ(m.label[1].name, "mount");
        EXPECT_EQ(m.label[1].value, "/data");
        df_seen = true;
      }
      if (f.name == "sys_host_loadavg1min") {
        EXPECT_TRUE(m.label.empty());
        load_seen = m.gauge.value == 0.75;
      }
    }
  }
  // Without these flags the loops would pass silently if a family were missing from the
  // collection.
  EXPECT_TRUE(df_seen);
  EXPECT_TRUE(load_seen);
  // The capital W is part of the exported name; changing it would rename the metric for whoever
  // reads it.
  EXPECT_EQ(GaugeName(GaugeId::DiskIoWriteBytes), "sys_host_disk_io_Write_bytes");
}

// Members not kept are gone; kept ones keep their values, and a dropped
// member can come back.
TEST(GaugesTest, RetainKeepsOnlyTheNamedMembers) {
  // This family is hidden from the exposition, so its members are read back with GetGauge.
  const auto id = GaugeId::TopProcessCpu;
  SetGauge(id, {"a", "1"}, 1);
  SetGauge(id, {"b", "2"}, 2);
  SetGauge(id, {"c", "3"}, 3);
  RetainGauges(id, {{"b", "2"}, {"z", "9"}});
  EXPECT_EQ(GetGauge(id, {"a", "1"}), std::nullopt);
  EXPECT_EQ(GetGauge(id, {"b", "2"}), 2);
  EXPECT_EQ(GetGauge(id, {"c", "3"}), std::nullopt);
  EXPECT_EQ(GetGauge(id, {"z", "9"}), std::nullopt);  // keeping does not create
  // The member returns with the new value 4, not the 1 it held before it was dropped.
  SetGauge(id, {"a", "1"}, 4);
  EXPECT_EQ(GetGauge(id, {"a", "1"}), 4);
  // An empty list keeps nothing, so "b", which survived the first call, goes too.
  RetainGauges(id, {});
  EXPECT_EQ(GetGauge(id, {"b", "2"}), std::nullopt);
}

}  // namespace
}  // namespace agent::stats
