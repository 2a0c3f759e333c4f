/*
 * Tests the reading of /proc/diskstats, whose number of fields per line depends on the kernel
 * release. The release is mapped to a field count, and ParseDiskStats accepts only lines of that
 * layout. The first tests pass the release or text directly; ListDiskStats takes the release, host
 * root and clock from global settings, which its test installs and then undoes.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/cgroup/release_version.h"
#include "agent/toolkits/sys/disk_stats.h"
#include "common/base/clock.h"
#include "common/file/file.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

std::string Fixture(const std::string& rel) { return testsupport::ReadFile(std::string(SW_FIXTURES) + "/" + rel); }

TEST(DiskStatsLayout, FieldsByKernelRelease) {
  struct Case {
    const char* release;
    int fields;
  };
  // The steps lie between 4.17 and 4.18 (14 to 18 fields) and between 5.4 and 5.5 (18 to 20). The
  // first two dot-separated parts must be plain numbers: 5.10-rc1 fails because its second part is
  // "10-rc1", while a suffix after a third part does no harm.
  const Case cases[] = {
      {"3.10.0-1160.el7.x86_64", 14},
      {"4.4.0-210-generic", 14},
      {"4.17", 14},
      {"4.18.0-553.el8_10.x86_64", 18},
      {"4.19.0-26-amd64", 18},
      {"5.4.0-150-generic", 18},
      {"5.5", 20},
      {"5.10.0-28-amd64", 20},  // 5.10 > 5.5 as versions, not as decimals
      {"6.18.44-fc-v1782", 20},
      // Not a release: no layout.
      {"", 0},
      {"6", 0},
      {"x.y", 0},
      {"5.10-rc1", 0},
      {"-1.x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DiskStatsFieldsForRelease(c.release), c.fields) << c.release;
}

TEST(DiskStatsLayout, CheckKernelReleaseUsesRecordedRelease) {
  agent::cgroup::SetReleaseVersion("4.19.0-26-amd64");
  EXPECT_TRUE(CheckKernelRelease(18));
  EXPECT_FALSE(CheckKernelRelease(20));
  // Clears the recorded release for later tests and also sets up the last check: without a release
  // there is no layout, so even 14 is refused.
  agent::cgroup::SetReleaseVersion("");
  EXPECT_FALSE(CheckKernelRelease(14));
}

TEST(ParseDiskStats, EachKernelLayoutGivesTheSameCounters) {
  const common::SysTime ts(std::chrono::seconds(1'700'000'000));
  struct Case {
    const char* dir;
    const char* release;
  };
  const Case cases[] = {{"disk_k4_4", "4.4.0"}, {"disk_k4_19", "4.19.0"}, {"disk_k6", "6.18.44-fc-v1782"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    std::vector<DiskStats> out;
    auto st = ParseDiskStats(Fixture(std::string(c.dir) + "/proc/diskstats"), c.release, ts, out);
    ASSERT_TRUE(st.ok()) << st.error();
    // loop* and zram0 were never read: only vda is listed.
    ASSERT_EQ(out.size(), 1u);
    const DiskStats& d = out[0];
    EXPECT_EQ(d.Major, 254);
    EXPECT_EQ(d.Minor, 0);
    EXPECT_EQ(d.Device, "vda");
    EXPECT_EQ(d.ReadRequests, 32059u);
    EXPECT_EQ(d.ReadMerged, 7419u);
    EXPECT_EQ(d.ReadSectors, 3289474u);
    EXPECT_EQ(d.MsecRead, 8589u);
    EXPECT_EQ(d.WriteRequests, 20510u);
    EXPECT_EQ(d.WriteMerged, 10481u);
    EXPECT_EQ(d.WriteSectors, 7510632u);
    EXPECT_EQ(d.MsecWrite, 29875u);
    EXPECT_EQ(d.IosInProgress, 0u);
    EXPECT_EQ(d.MsecTotal, 11744u);
    EXPECT_EQ(d.MsecWeightedTotal, 42026u);
    EXPECT_EQ(d.TS, ts);

    // The same file under a kernel of another layout yields no device.
    auto other = ParseDiskStats(Fixture(std::string(c.dir) + "/proc/diskstats"), "5.4.0", ts, out);
    // Release 5.4.0 means 18 fields, which is right for disk_k4_19 and wrong for the other two.
    // There the call succeeds with an empty list although out still held vda, so old entries are
    // removed.
    if (std::string(c.dir) != "disk_k4_19") {
      ASSERT_TRUE(other.ok());
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(ParseDiskStats, BadNumberEndsTheReadingAndShortLinesArePassedOver) {
  std::vector<DiskStats> out;
  // Fourteen fields, as release 4.4 expects. The "8 0" and blank lines put before it are too short
  // and are skipped without an error.
  const std::string good = "   8       0 sda 10 0 80 5 2 0 16 1 0 6 6\n";
  ASSERT_TRUE(ParseDiskStats("8 0\n\n" + good, "4.4", {}, out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Device, "sda");

  // A letter inside a counter, a negative counter, a letter as minor number, and a value beyond 64
  // bits.
  const char* bad[] = {
      "   8       1 sda1 10 0 80 5 2 0 1x6 1 0 6 6\n",
      "   8       1 sda1 10 0 80 5 2 0 -16 1 0 6 6\n",
      "   8       z sda1 10 0 80 5 2 0 16 1 0 6 6\n",
      "   8       1 sda1 10 0 80 5 2 0 99999999999999999999 1 0 6 6\n",
  };
  for (const char* line : bad) {
    // The good line comes first, so the empty list shows that devices read before the error are
    // dropped too.
    auto st = ParseDiskStats(good + line, "4.4", {}, out);
    EXPECT_FALSE(st.ok()) << line;
    EXPECT_TRUE(out.empty()) << line;
  }
}

TEST(ListDiskStats, HostRootClockAndMissingFile) {
  common::ManualClock clock;
  // The clock is a local object, so the pointer must be taken back before the test returns. All
  // settings are undone before the first assertion, which may return early.
  common::SetClock(&clock);
  agent::cgroup::SetReleaseVersion("6.18.44-fc-v1782");
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/disk_k6");
  auto got = ListDiskStats();
  common::file::SetHostRoot("/nonexistent-root");
  auto missing = ListDiskStats();
  common::file::SetHostRoot("");
  common::SetClock(nullptr);

  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), 1u);
  // Exact equality works because the timestamp comes from the installed clock.
  EXPECT_EQ((*got)[0].TS, clock.Now());
  ASSERT_FALSE(missing.ok());
  // The error names the full path including the host root, not just /proc/diskstats.
  EXPECT_EQ(missing.error(), "/nonexistent-root/proc/diskstats not exists");
}

}  // namespace
}  // namespace agent::toolkits::sys
