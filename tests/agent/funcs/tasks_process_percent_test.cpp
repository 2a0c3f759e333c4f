/*
 * Checks the process count and its share of the maximum on fixture files, and that an empty host
 * root gives no result. Both passes run before the asserts, so the host root is already reset if
 * one fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/funcs/process_percent.h"
#include "common/file/file.h"
#include "tests/support/temp_dir.h"

namespace agent::funcs {
namespace {

TEST(ProcessPercent, ValuesAndFailure) {
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/proc_tasks");
  auto got = ProcessPercent();
  testsupport::TempDir empty;
  common::file::SetHostRoot(empty.path());
  auto failed = ProcessPercent();
  common::file::SetHostRoot("");

  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0]->Metric, "sys.host.process.count.percent");
  EXPECT_EQ((*got)[0]->Value, 0);  // 6 of 32768, rounded
  EXPECT_EQ((*got)[1]->Metric, "sys.host.process.count");
  EXPECT_EQ((*got)[1]->Value, 6);
  EXPECT_FALSE(failed.has_value());
}

}  // namespace
}  // namespace agent::funcs
