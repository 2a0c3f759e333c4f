/*
 * Follows mount data from the text of the mount table to per-device usage figures.
 * ParseMountPoints filters and merges table lines, ListMountPoint does the same with the
 * configured lists and the table under the host root, and BuildDeviceUsage calls statfs on a mount
 * point, with DeviceUsageFromStatfs covering the arithmetic on its own. The host root, the
 * configuration and the statfs hook are process-wide, so each test that changes them puts them
 * back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/config/config.h"
#include "agent/toolkits/sys/mounts.h"
#include "common/file/file.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

std::string Fixture(const std::string& rel) { return testsupport::ReadFile(std::string(SW_FIXTURES) + "/" + rel); }

// Fills only the file-system lists; the device and mount-point lists stay empty, so they neither
// admit nor veto a mount.
agent::config::FileSysFilter FsTypes(std::vector<std::string> white, std::vector<std::string> black = {}) {
  agent::config::FileSysFilter f;
  f.fileSystem.whitelist = std::move(white);
  f.fileSystem.blacklist = std::move(black);
  return f;
}

// Joins device, mount point and read-only flag into one string per entry, so a single comparison
// checks content, order and count.
std::vector<std::string> Flat(const std::vector<MountEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.device + " " + e.mount_point + " " + e.read_only);
  return out;
}

TEST(ParseMountPoints, DevDevicesListedOnceWithShortestPointAndFirstFlag) {
  auto got = ParseMountPoints(Fixture("disk_mounts_bind/proc/mounts"), FsTypes({"^(ext4|xfs|tmpfs)$"}));
  EXPECT_EQ(Flat(got), (std::vector<std::string>{
                           "/dev/sda1 / 0",      // the ro bind on /home/x adds nothing
                           "tmpfs /run 0",       // non-/dev devices are listed per line
                           "/dev/sdb1 /data 1",  // shorter point replaces, the flag stays
                           "tmpfs /run/user/0 0",
                       }));
}

TEST(ParseMountPoints, WhiteListsAreAlternativesBlackListsVeto) {
  const std::string text = Fixture("disk_mounts_bind/proc/mounts");
  agent::config::FileSysFilter none;
  // Empty white lists admit nothing: a mount has to match at least one of them to be listed.
  EXPECT_TRUE(ParseMountPoints(text, none).empty());

  agent::config::FileSysFilter f;
  f.mountDevice.whitelist = {"^/dev/sdb"};
  f.mountPoint.whitelist = {"^/proc$"};
  // One match is enough: /proc comes in by mount point and /dev/sdb1 by device. The flag 1 was
  // taken from the earlier /data/long/path line, whose longer point /data then replaced.
  EXPECT_EQ(Flat(ParseMountPoints(text, f)), (std::vector<std::string>{"proc /proc 0", "/dev/sdb1 /data 1"}));

  f.fileSystem.blacklist = {"^proc$"};
  f.mountPoint.blacklist = {"/long/"};
  // The black list drops /data/long/path, so /dev/sdb1 first appears on /data.
  EXPECT_EQ(Flat(ParseMountPoints(text, f)), (std::vector<std::string>{"/dev/sdb1 /data 0"}));
}

// Needs both globals set first, as ListMountPoint takes no arguments and gets its filter from the
// configuration and its path from the host root.
TEST(ListMountPoint, ReadsThroughHostRootWithCurrentLists) {
  agent::config::GlobalConfig cfg;
  cfg.collector.filesys = FsTypes({"ext4"});
  agent::config::SetConfig(cfg);
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/disk_k6");
  auto got = ListMountPoint();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(Flat(*got), (std::vector<std::string>{"/dev/vda / 0"}));

  common::file::SetHostRoot("/nonexistent-root");
  EXPECT_FALSE(ListMountPoint().ok());
  common::file::SetHostRoot("");
  agent::config::SetConfig({});
}

struct statfs Stat(uint64_t blocks, uint64_t bfree, uint64_t bavail, uint64_t files, uint64_t ffree) {
  struct statfs st;
  // Zeroed first so that the members not set below do not hold leftover stack bytes.
  std::memset(&st, 0, sizeof st);
  // Both sizes are equal, so the expected byte figures are simply blocks times 4096.
  st.f_frsize = 4096;
  st.f_bsize = 4096;
  st.f_blocks = blocks;
  st.f_bfree = bfree;
  st.f_bavail = bavail;
  st.f_files = files;
  st.f_ffree = ffree;
  return st;
}

TEST(DeviceUsageFromStatfs, FiguresAndPercentages) {
  // 1000 blocks, 400 free of which 300 open to users: used 600, df-style
  // percentage 600 / (600 + 300).
  auto u = DeviceUsageFromStatfs("/dev/sda1", "/", "1", Stat(1000, 400, 300, 200, 50));
  EXPECT_EQ(u.MountDevice, "/dev/sda1");
  EXPECT_EQ(u.MountPoint, "/");
  EXPECT_EQ(u.BlocksAll, 4096000u);
  EXPECT_EQ(u.BlocksUsed, 600u * 4096);
  // Free means open to users (300), not all free blocks (400), so used and free add up to 900 of
  // the 1000 blocks; the other 100 are reserved.
  EXPECT_EQ(u.BlocksFree, 300u * 4096);
  EXPECT_DOUBLE_EQ(u.BlocksUsedPercent, 100.0 * 600 / 900);
  EXPECT_DOUBLE_EQ(u.BlocksFreePercent, 100 - 100.0 * 600 / 900);
  EXPECT_EQ(u.InodesAll, 200u);
  EXPECT_EQ(u.InodesUsed, 150u);
  EXPECT_EQ(u.InodesFree, 50u);
  EXPECT_DOUBLE_EQ(u.InodesUsedPercent, 75);
  EXPECT_DOUBLE_EQ(u.InodesFreePercent, 25);
  EXPECT_EQ(u.ReadOnly, 1);

  struct Case {
    const char* name;
    struct statfs st;
    const char* ro;
    double blocks_used_pct, inodes_used_pct, read_only;
  };
  // With nothing used and nothing available the block percentage would be 0 / 0, and it is
  // reported as 100. That covers the first two rows: 0 blocks, and 100 blocks all free but none
  // open to users. The last row gives 50 / (50 + 50) = 50, and its unreadable flag counts as 0.
  const Case cases[] = {
      {"no blocks, no inodes", Stat(0, 0, 0, 0, 0), "0", 100, 100, 0},
      {"all free but reserved", Stat(100, 100, 0, 10, 10), "0", 100, 0, 0},
      {"flag not a number", Stat(100, 50, 50, 10, 5), "x", 50, 50, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = DeviceUsageFromStatfs("d", "/m", c.ro, c.st);
    EXPECT_DOUBLE_EQ(v.BlocksUsedPercent, c.blocks_used_pct);
    EXPECT_DOUBLE_EQ(v.BlocksFreePercent, 100 - c.blocks_used_pct);
    EXPECT_DOUBLE_EQ(v.InodesUsedPercent, c.inodes_used_pct);
    EXPECT_DOUBLE_EQ(v.ReadOnly, c.read_only);
  }
}

// Holds a copy of the path, so it can be checked after the call has returned.
std::string g_last_path;
// Keeps the statfs contract for a failure, -1 with errno set, and records which path was asked
// for.
int FailingStatfs(const char* path, struct statfs*) {
  g_last_path = path;
  errno = EACCES;
  return -1;
}

TEST(BuildDeviceUsage, StatfsUnderHostRootAndItsFailure) {
  common::file::SetHostRoot("/host");
  SetStatfs(&FailingStatfs);
  auto r = BuildDeviceUsage("/dev/sda1", "/data", "0");
  SetStatfs(nullptr);
  common::file::SetHostRoot("");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(g_last_path, "/host/data");
  EXPECT_NE(r.error().find("/host/data"), std::string::npos) << r.error();

  // With the hook cleared and the root empty, this call reaches the real file system, so only a
  // non-zero size can be expected.
  auto real = BuildDeviceUsage("rootfs", "/", "0");
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_GT(real->BlocksAll, 0u);
}

}  // namespace
}  // namespace agent::toolkits::sys
