/*
 * Checks the load-average parser on literal text and the reader on fixture trees. The table feeds
 * ParseLoadAvg directly, while the second test goes through LoadAvg, which takes its input from
 * under the process-wide host root set just before each call.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/toolkits/sys/loadavg.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {
namespace {

TEST(LoadAvgParse, Cases) {
  struct Case {
    const char* text;
    bool ok;
    Loadavg want;
  };
  const Case cases[] = {
      {"0.23 0.16 0.08 1/126 7934", true, {0.23, 0.16, 0.08}},
      {"12.50\t3 1e1", true, {12.5, 3, 10}},
      {"0.52 1.10", false, {}},  // short line: fails, never reads past the end
      {"", false, {}},
      {"0.1 x 0.3 1/1 1", false, {}},
      {"0.1 0.2 0.3abc 1/1 1", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseLoadAvg(c.text);
    // A mismatch ends the test here, so the r-> reads below are reached only with a parsed value.
    ASSERT_EQ(r.ok(), c.ok) << r.error();
    if (!c.ok) {
      EXPECT_NE(r.error().find("invalid syntax"), std::string::npos) << r.error();
      continue;
    }
    EXPECT_DOUBLE_EQ(r->Avg1min, c.want.Avg1min);
    EXPECT_DOUBLE_EQ(r->Avg5min, c.want.Avg5min);
    EXPECT_DOUBLE_EQ(r->Avg15min, c.want.Avg15min);
  }
}

TEST(LoadAvgRead, FixtureTrees) {
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/proc_load_host");
  auto ok = LoadAvg();
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/proc_load_short");
  auto short_line = LoadAvg();
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // the fixture root to later tests.
  common::file::SetHostRoot("");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_DOUBLE_EQ(ok->Avg15min, 0.08);
  EXPECT_FALSE(short_line.ok());
}

}  // namespace
}  // namespace agent::toolkits::sys
