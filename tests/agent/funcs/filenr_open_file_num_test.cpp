/*
 * Checks OpenFileNum, which sets the used count from file-nr against the smaller of file-max and
 * the hard nofile limit in limits.conf. Each test points the host root at a directory holding
 * these files, either a fixture or one written for the case.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/funcs/open_file_num.h"
#include "tests/support/host_root.h"
#include "tests/support/temp_dir.h"

namespace agent::funcs {
namespace {

using testsupport::ScopedHostRoot;

TEST(OpenFileNum, UsedAgainstTheSmallerLimit) {
  ScopedHostRoot root(std::string(SW_FIXTURES) + "/proc_filenr_host");
  auto got = OpenFileNum();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0]->Metric, "sys.host.open.file.used");
  EXPECT_EQ((*got)[1]->Metric, "sys.host.open.file.used.percent");
  EXPECT_EQ((*got)[2]->Metric, "sys.host.open.file.max");
  EXPECT_EQ((*got)[0]->Value, 3072);
  // The value is not scaled to 100, and rounding takes 0.047 down to 0.
  EXPECT_EQ((*got)[1]->Value, 0);  // 3072 / 65536 = 0.047, a fraction
  EXPECT_EQ((*got)[2]->Value, 65536);
}

// In the first case file-max is below the nofile limit, so max is 50000 and the fraction 30000 /
// 50000 = 0.6. The others each spoil one input, and the whole result is then absent.
TEST(OpenFileNum, Cases) {
  struct Case {
    const char* name;
    const char* file_nr;
    const char* file_max;
    const char* limits;  // nullptr: no file
    bool ok;
    double fraction, max;
  };
  const Case cases[] = {
      {"system limit smaller", "30000 0 200000\n", "50000\n", "* hard nofile 65536\n", true, 0.6, 50000},
      {"comment after the value", "1 0 2\n", "100\n", "* hard nofile 65536 # note\n", false, 0, 0},
      {"unlimited", "1 0 2\n", "100\n", "* hard nofile unlimited\n", false, 0, 0},
      {"no limits file", "1 0 2\n", "100\n", nullptr, false, 0, 0},
      {"empty first line of file-nr", "\n", "100\n", "* hard nofile 10\n", false, 0, 0},
      {"empty file-max", "1 0 2\n", "", "* hard nofile 10\n", false, 0, 0},
      {"word in file-nr", "many 0 2\n", "100\n", "* hard nofile 10\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "proc/sys/fs/file-nr", c.file_nr);
    testsupport::WriteFile(dir / "proc/sys/fs/file-max", c.file_max);
    if (c.limits) testsupport::WriteFile(dir / "etc/security/limits.conf", c.limits);
    // Declared after dir, so it is destroyed first and the root no longer points there when the
    // directory goes.
    ScopedHostRoot root(dir.path());
    auto got = OpenFileNum();
    ASSERT_EQ(got.has_value(), c.ok);
    // An absent result has no values to look at.
    if (!c.ok) continue;
    EXPECT_DOUBLE_EQ((*got)[1]->Value, c.fraction);
    EXPECT_EQ((*got)[2]->Value, c.max);
  }
  ScopedHostRoot root(std::string(SW_FIXTURES) + "/proc_filenr_short");
  EXPECT_FALSE(OpenFileNum().has_value());
}

}  // namespace
}  // namespace agent::funcs
