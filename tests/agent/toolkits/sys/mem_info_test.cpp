/*
 * Checks how meminfo text becomes a Mem and how a failed read is reported. ParseMemInfo gets text
 * directly, from a captured host or a literal, and returns a plain Mem with no error channel;
 * MemInfo reads under the process-wide host root and can fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/toolkits/sys/meminfo.h"
#include "common/file/file.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

TEST(MemInfoParse, CapturedHostWithoutSwap) {
  Mem m = ParseMemInfo(testsupport::ReadFile(std::string(SW_FIXTURES) + "/proc_mem_host/proc/meminfo"));
  EXPECT_EQ(m.MemTotal, 24683548u);
  EXPECT_EQ(m.MemFree, 24226368u);
  EXPECT_EQ(m.MemAvailable, 24339224u);
  EXPECT_EQ(m.Buffers, 2408u);
  EXPECT_EQ(m.Cached, 300072u);  // not SwapCached, which follows it
  EXPECT_EQ(m.SwapTotal, 0u);
  EXPECT_EQ(m.SwapFree, 0u);
  EXPECT_EQ(m.SwapUsed, 0u);
}

TEST(MemInfoParse, MalformedLinesArePassedOver) {
  // A line counts only with three fields and a numeric middle one. A rejected line leaves its
  // field at 0 and does not stop the lines after it from being read.
  Mem m = ParseMemInfo(
      "MemTotal: 1000 kB\n"
      "MemFree: 10 kB extra\n"      // four fields
      "Buffers: 20\n"               // two fields
      "Cached: x kB\n"              // not a number
      "MemAvailable:\t300\tkB\r\n"  // tabs and CR are white space
      "\n"
      "SwapTotal: 500 kB\n"
      "SwapFree: 100 kB\n"
      "HugePages_Total: 5\n");
  EXPECT_EQ(m.MemTotal, 1000u);
  EXPECT_EQ(m.MemFree, 0u);
  EXPECT_EQ(m.Buffers, 0u);
  EXPECT_EQ(m.Cached, 0u);
  EXPECT_EQ(m.MemAvailable, 300u);
  // Derived from the two swap lines: 500 - 100 = 400.
  EXPECT_EQ(m.SwapUsed, 400u);
  EXPECT_EQ(ParseMemInfo("SwapTotal: 5 kB\nSwapFree: 9 kB\n").SwapUsed, 0u);  // never wraps
}

TEST(MemInfoRead, MissingFileIsAnError) {
  testsupport::TempDir dir;
  common::file::SetHostRoot(dir.path());
  auto r = MemInfo();
  common::file::SetHostRoot("");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error().find("meminfo"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace agent::toolkits::sys
