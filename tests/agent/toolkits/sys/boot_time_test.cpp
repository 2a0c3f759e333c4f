/*
 * Reads the boot time under a fixture host root and under a missing one, and puts the global root
 * back before any assertion, since a failed ASSERT_TRUE returns and would leave it set.
 */
#include "agent/toolkits/sys/boot_time.h"

#include <gtest/gtest.h>

#include <string>

#include "common/file/file.h"

namespace agent::toolkits::sys {
namespace {

TEST(BootTime, FromProcStat) {
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/proc_cpu_host/t0");
  auto got = BootTime();
  common::file::SetHostRoot("");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, 1797336982);
}

TEST(BootTime, UnreadableFileIsAnError) {
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/no_such_root");
  auto got = BootTime();
  common::file::SetHostRoot("");
  EXPECT_FALSE(got.ok());
}

}  // namespace
}  // namespace agent::toolkits::sys
