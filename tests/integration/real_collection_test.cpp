// The built-in collector table on this host: the samplers and row tasks run
// for real (one-second periods) and their values arrive on the metric queue
// stamped by the scheduler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "agent/cache/receive_data.h"
#include "agent/cgroup/cgroup.h"
#include "agent/config/config.h"
#include "agent/cron/collect.h"
#include "agent/cron/data_history.h"
#include "agent/funcs/mappers.h"
#include "common/file/file.h"
#include "tests/support/receive_data_peer.h"

namespace {

using namespace agent;

TEST(RealCollection, BuiltinRowsDeliverStampedValues) {
  auto text = common::file::ToString(std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json");
  ASSERT_TRUE(text.ok());
  auto cfg = config::ParseConfig(*text);
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  cfg->ip = "127.0.0.2";
  cfg->transfer.interval = 1;
  cfg->interval = {1, 1, 1, 1, 1, 1};
  cfg->collector.ifaceprefix = {"lo", "eth"};
  cfg->collector.diskstats.deviceName.whitelist = {".*"};
  cfg->collector.filesys.mountPoint.whitelist = {"^/$"};
  config::SetConfig(*cfg);
  cgroup::SetCGroupSwitch();  // the disk I/O parser needs the kernel release

  cache::ReceiveDataCache = std::make_shared<cache::ReceiveData>(100000);
  const auto& rows = funcs::BuildMappers();
  ASSERT_EQ(rows.size(), 15u);

  std::jthread history([](std::stop_token st) { cron::InitDataHistory(st); });
  std::vector<std::jthread> tasks = cron::Collect();
  // One task per row whose collectors exist (the count grows as collectors join the table).
  EXPECT_EQ(tasks.size(), static_cast<size_t>(std::count_if(rows.begin(), rows.end(),
                                                            [](const auto& row) { return !row.Fs.empty(); })));

  std::map<std::string, int64_t> seen;  // metric -> frequency
  std::set<int64_t> timestamps;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    auto v = cache::ReceiveDataTestPeer::TakeQueued(*cache::ReceiveDataCache, std::chrono::milliseconds(100));
    if (!v) continue;
    EXPECT_EQ((*v)->Endpoint, "127.0.0.2");
    EXPECT_EQ((*v)->MetricType, "gauge");
    timestamps.insert((*v)->Timestamp);
    seen[(*v)->Metric] = (*v)->Frequency;
  }
  for (auto& t : tasks) t.request_stop();
  tasks.clear();  // joins the rows
  for (const char* metric : {"sys.host.cpu.usage", "sys.host.memory.used.percent", "sys.host.loadavg1min",
                             "sys.host.disk.df.used", "sys.host.net.in.bytes", "sys.host.process.count"}) {
    bool found = false;
    for (const auto& [name, freq] : seen) {
      if (name.rfind(metric, 0) == 0) {
        found = true;
        EXPECT_EQ(freq, 1) << name;
      }
    }
    EXPECT_TRUE(found) << metric << " not collected; got " << seen.size() << " metrics";
  }
  EXPECT_GE(timestamps.size(), 2u);  // more than one tick
}

}  // namespace
