/*
 * Checks DfMetrics against a fake statfs, a hanging one and the host's own df. The fixture tests
 * put a directory in place of the host root, so the mount list comes from files under it, while
 * the numbers come from the function given to SetStatfs. White lists in the global configuration
 * decide which mounts are looked at. Values come back as a metric list and, for file systems with
 * inodes, also as exposed gauges, and the tests compare both. Root, configuration and statfs
 * function are shared by the whole process, so the fixture puts them back after each test.
 */
#include "agent/funcs/df_metrics.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <sstream>
#include <string>

#include "agent/config/config.h"
#include "agent/toolkits/sys/mounts.h"
#include "common/file/file.h"
#include "tests/agent/funcs/net_disk_gauge_lookup.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace agent::funcs {
namespace {

using testsupport::ExposedGauge;

// Statistics of the mount points of disk_mounts_bind, by point.
int FakeStatfs(const char* path, struct statfs* st) {
  // Paths arrive with the host root in front. Cutting off that many characters leaves the mount
  // point as the host sees it, so the same fake works under any root.
  std::string point(path);
  point.erase(0, common::file::HostRoot().size());
  // Fields not set below stay zero. That is how /data gets no inodes and /run no blocks.
  std::memset(st, 0, sizeof *st);
  st->f_frsize = 1024;
  if (point == "/") {  // 1000 blocks, 400 free, 300 for users; 100 inodes, 40 free
    // With 1024-byte blocks, used is (1000 - 400) * 1024 = 614400 and free is 300 * 1024 = 307200.
    // The 100 blocks that are free but not for users count in neither figure, so used percent is
    // 600 / (600 + 300) = 66.7 and not 60.
    st->f_blocks = 1000, st->f_bfree = 400, st->f_bavail = 300, st->f_files = 100, st->f_ffree = 40;
  } else if (point == "/data") {  // blocks but no inodes
    st->f_blocks = 100, st->f_bfree = 100, st->f_bavail = 100;
  } else if (point == "/run") {  // a pseudo file system
  } else {
    // Any other point fails as an unreadable mount does, with errno set and -1 returned.
    // /run/user/0 takes this branch.
    errno = EACCES;
    return -1;
  }
  return 0;
}

// Each test starts with the fixture mounts, a white list of three file system types and the fake
// statfs. A test may replace any of them, since TearDown resets all three for the tests that
// follow, among them the one that reads the real host.
class DfMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::config::GlobalConfig cfg;
    cfg.collector.filesys.fileSystem.whitelist = {"^(ext4|xfs|tmpfs)$"};
    agent::config::SetConfig(cfg);
    common::file::SetHostRoot(std::string(SW_FIXTURES) + "/disk_mounts_bind");
    agent::toolkits::sys::SetStatfs(&FakeStatfs);
  }
  void TearDown() override {
    agent::toolkits::sys::SetStatfs(nullptr);
    common::file::SetHostRoot("");
    agent::config::SetConfig({});
  }
};

TEST_F(DfMetricsTest, ValuesPerMountAndTheirGauges) {
  auto got = DfMetrics();
  ASSERT_TRUE(got.has_value());
  // Each value becomes one line of text, so a single comparison covers names, tags, order and
  // rounding, and also shows that nothing extra is returned.
  std::vector<std::string> lines;
  for (const auto& m : *got) {
    EXPECT_EQ(m->MetricType, "gauge");
    lines.push_back(m->Metric + " " + m->Tags + " " + fmt::format("{}", m->Value));
  }
  const std::string root = "device=/dev/sda1,mount=/";
  const std::string data = "device=/dev/sdb1,mount=/data";
  // /run has no blocks; /run/user/0 cannot be read and is passed over.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "sys.host.disk.df.used " + root + " 614400",
                       "sys.host.disk.df.free " + root + " 307200",
                       "sys.host.disk.df.used.percent " + root + " 66.7",
                       "sys.host.disk.df.free.percent " + root + " 33.3",
                       "sys.host.disk.fs.ro " + root + " 0",
                       "sys.host.disk.inodes.used " + root + " 60",
                       "sys.host.disk.inodes.free " + root + " 40",
                       "sys.host.disk.inodes.used.percent " + root + " 60",
                       "sys.host.disk.inodes.free.percent " + root + " 40",
                       "sys.host.disk.df.used " + data + " 0",
                       "sys.host.disk.df.free " + data + " 102400",
                       "sys.host.disk.df.used.percent " + data + " 0",
                       "sys.host.disk.df.free.percent " + data + " 100",
                       "sys.host.disk.fs.ro " + data + " 1",
                   }));

  // The gauges carry the same byte and inode figures as the list, but their percentages are not
  // rounded: 600 / 900 gives 200 / 3 here and 66.7 in the list.
  const std::map<std::string, std::string> root_labels{{"device", "/dev/sda1"}, {"mount", "/"}};
  EXPECT_EQ(ExposedGauge("sys_host_disk_df_used", root_labels), 614400);
  EXPECT_EQ(ExposedGauge("sys_host_disk_df_free", root_labels), 307200);
  EXPECT_DOUBLE_EQ(*ExposedGauge("sys_host_disk_df_used_percent", root_labels), 200.0 / 3);
  EXPECT_DOUBLE_EQ(*ExposedGauge("sys_host_disk_df_free_percent", root_labels), 100 - 200.0 / 3);
  EXPECT_EQ(ExposedGauge("sys_host_disk_inodes_used", root_labels), 60);
  EXPECT_EQ(ExposedGauge("sys_host_disk_inodes_free", root_labels), 40);
  EXPECT_EQ(ExposedGauge("sys_host_disk_inodes_used_percent", root_labels), 60);
  EXPECT_EQ(ExposedGauge("sys_host_disk_inodes_free_percent", root_labels), 40);
  // A file system without inodes sets none of the disk gauges.
  EXPECT_FALSE(ExposedGauge("sys_host_disk_df_free", {{"device", "/dev/sdb1"}, {"mount", "/data"}}).has_value());
}

TEST_F(DfMetricsTest, AbsentWhenNothingIsListedOrMountsUnreadable) {
  agent::config::SetConfig({});  // all white lists empty
  EXPECT_FALSE(DfMetrics().has_value());

  agent::config::GlobalConfig cfg;
  // No mount matched here can give a value, so the result is absent and not an empty list.
  cfg.collector.filesys.mountPoint.whitelist = {"^/run"};  // only /run (no blocks) and /run/user/0 (fails)
  agent::config::SetConfig(cfg);
  EXPECT_FALSE(DfMetrics().has_value());

  // This pattern matches every mount point, which leaves the missing root as the only reason for
  // an absent result.
  cfg.collector.filesys.mountPoint.whitelist = {"."};
  agent::config::SetConfig(cfg);
  common::file::SetHostRoot("/nonexistent-root");
  EXPECT_FALSE(DfMetrics().has_value());
}

// /data hangs as a dead network mount would, until released.
std::atomic<int> g_data_calls{0};
// Set by the test to let the waiting call go on. It is atomic because the test sets it while that
// call is still waiting.
std::atomic<bool> g_data_released{false};
int HangingDataStatfs(const char* path, struct statfs* st) {
  std::string point(path);
  point.erase(0, common::file::HostRoot().size());
  if (point == "/data") {
    // Counted before the wait, so a call that never returns is still seen by the test.
    ++g_data_calls;
    while (!g_data_released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Once released, /data answers with the usual 100 free blocks. Other points never wait.
  return FakeStatfs(path, st);
}

// One mount hangs while three passes run. Each pass must still return the values of /, and statfs
// must not be called on /data again while the first call is out. After the release /data has to
// come back by itself.
TEST_F(DfMetricsTest, AHungNetworkMountIsSkippedWithoutHoldingUpTheOthers) {
  testsupport::TempDir root;
  std::filesystem::create_directories(root / "proc");
  testsupport::WriteFile(root / "proc/mounts", "/dev/sda1 / ext4 rw,relatime 0 0\n"
                                               "server:/export /data nfs4 rw,relatime 0 0\n");
  common::file::SetHostRoot(root.path());
  agent::config::GlobalConfig cfg;
  // The fixture's list has no nfs4. Without it here, /data would be filtered out by type and never
  // reach the hanging call.
  cfg.collector.filesys.fileSystem.whitelist = {"^(ext4|nfs4)$"};
  agent::config::SetConfig(cfg);
  testsupport::LogCapture logs;
  agent::toolkits::sys::SetStatfs(&HangingDataStatfs);
  // Keeps the wait for the hung call short. The same 200 ms appears in the warning looked for
  // below.
  agent::toolkits::sys::SetStatfsTimeLimit(std::chrono::milliseconds(200));
  auto mounts_of = [](const CollectResult& got) {
    std::set<std::string> out;
    // A mount gives several metrics with equal tags, and the set reduces them to one entry per
    // mount.
    for (const auto& m : *got) out.insert(m->Tags);
    return out;
  };
  const std::set<std::string> only_root{"device=/dev/sda1,mount=/"};
  const std::set<std::string> both{"device=/dev/sda1,mount=/", "device=server:/export,mount=/data"};
  for (int tick = 0; tick < 3; ++tick) {
    const auto got = DfMetrics();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(mounts_of(got), only_root);
  }
  EXPECT_EQ(g_data_calls.load(), 1) << "a second call joined the hung one";
  g_data_released = true;
  // The log line shows that the hung call has come back. It is checked before the next pass, which
  // is expected to include /data again.
  ASSERT_TRUE(logs.Contains("[toolkits][statfs] " + (root / "data") + " answers again"));
  EXPECT_EQ(mounts_of(DfMetrics()), both);
  agent::toolkits::sys::SetStatfsTimeLimit(std::chrono::seconds(5));
  const std::string all = logs.Text();
  const std::string warn = "/data did not answer within 200 ms: marked stuck";
  // Equal first and last positions mean the warning occurs at most once. The next check rules out
  // that it is missing, since both searches would then give npos and be equal too.
  EXPECT_EQ(all.find(warn), all.rfind(warn));
  EXPECT_NE(all.find(warn), std::string::npos);
  EXPECT_EQ(all.find("stuck mount:"), std::string::npos) << "a skipped mount was logged again";
}

// One row of df output. Sizes are in bytes, because df is run with -B1, and the last three fields
// count inodes.
struct DfLine {
  std::string source, fstype;
  uint64_t size = 0, used = 0, avail = 0, itotal = 0, iused = 0, iavail = 0;
};

// Runs df and returns its row for /. The extraction order below has to match the --output list.
// The result is nullopt if the command cannot be started or no row both parses in full and has /
// as its target.
std::optional<DfLine> DfOfRoot() {
  FILE* p = ::popen("df -B1 --output=source,fstype,size,used,avail,itotal,iused,iavail,target / 2>/dev/null", "r");
  if (!p) return std::nullopt;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  ::pclose(p);
  std::istringstream in(text);
  std::string header, line;
  // Drops the heading row.
  std::getline(in, header);
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    DfLine d;
    std::string target;
    if (ls >> d.source >> d.fstype >> d.size >> d.used >> d.avail >> d.itotal >> d.iused >> d.iavail >> target &&
        target == "/") {
      return d;
    }
  }
  return std::nullopt;
}

// Compares the collector with df on the machine running the test. Totals have to match exactly,
// while usage may differ a little because the two are read one after the other.
TEST(DfMetricsRealHost, RootFileSystemAgreesWithDf) {
  agent::config::GlobalConfig cfg;
  cfg.collector.filesys.mountPoint.whitelist = {"^/$"};
  agent::config::SetConfig(cfg);
  // Both readings are taken back to back to keep the drift small. The configuration is reset
  // before the first ASSERT, which would leave the test early and skip the reset.
  auto got = DfMetrics();
  auto df = DfOfRoot();
  agent::config::SetConfig({});
  ASSERT_TRUE(df.has_value()) << "df gave no line for /";
  ASSERT_TRUE(got.has_value());

  // Built from the device name df reports, so the collector has to name the device in the same
  // way.
  const std::string tags = "device=" + df->source + ",mount=/";
  std::map<std::string, double> v;
  for (const auto& m : *got) {
    if (m->Tags == tags) v[m->Metric] = m->Value;
  }
  // Looking up a missing key with v[...] would add it as 0, so presence is checked before any
  // value is compared.
  ASSERT_EQ(v.count("sys.host.disk.df.used"), 1u) << "no values tagged " << tags;

  // Sizes that cannot move are exact.
  auto usage = agent::toolkits::sys::BuildDeviceUsage(df->source, "/", "0");
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(usage->BlocksAll, df->size);
  if (df->itotal > 0) {
    // Files created or removed between the two readings move used and free in opposite directions,
    // so the sum still equals the total.
    EXPECT_EQ(v["sys.host.disk.inodes.used"] + v["sys.host.disk.inodes.free"], static_cast<double>(df->itotal));
  }
  // Use moves with other writers on the host: allow a little.
  const double bytes_slack = 256.0 * 1024 * 1024;
  EXPECT_NEAR(v["sys.host.disk.df.used"], static_cast<double>(df->used), bytes_slack);
  EXPECT_NEAR(v["sys.host.disk.df.free"], static_cast<double>(df->avail), bytes_slack);
  // The base is used plus available, not the full size, so blocks kept back from users do not
  // lower the percentage.
  EXPECT_NEAR(v["sys.host.disk.df.used.percent"], 100.0 * df->used / (df->used + df->avail), 0.5);
  // Each percentage is rounded to one decimal and can be off by 0.05, so the sum can be off by
  // 0.1. The rest of the tolerance is for floating point.
  EXPECT_NEAR(v["sys.host.disk.df.used.percent"] + v["sys.host.disk.df.free.percent"], 100, 0.11);
  if (df->itotal > 0) {
    EXPECT_NEAR(v["sys.host.disk.inodes.used"], static_cast<double>(df->iused), 20000);
    EXPECT_NEAR(v["sys.host.disk.inodes.free"], static_cast<double>(df->iavail), 20000);
  }
  // The gauge is expected exactly when the file system has inodes, as with /data in the fixture.
  EXPECT_EQ(ExposedGauge("sys_host_disk_df_used", {{"device", df->source}, {"mount", "/"}}).has_value(),
            df->itotal > 0);
}

}  // namespace
}  // namespace agent::funcs
