#include "agent/funcs/mem_metrics.h"

#include <gtest/gtest.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent/stats/gauges.h"
#include "common/file/file.h"
#include "tests/support/host_root.h"
#include "tests/support/temp_dir.h"

namespace agent::funcs {
namespace {

const std::string kFixtures = SW_FIXTURES;

using testsupport::ScopedHostRoot;

std::map<std::string, double> MemoryGauges() {
  std::map<std::string, double> out;
  for (const auto& f : agent::stats::GaugeRegistry()->Collect()) {
    if (f.name.rfind("sys_host_memory_", 0) != 0) continue;
    out[f.name] = f.metric.empty() ? -1 : f.metric[0].gauge.value;
  }
  return out;
}

std::vector<double> Values(const CollectResult& r) {
  std::vector<double> out;
  for (const auto& v : *r) out.push_back(v->Value);
  return out;
}

// Runs first in this file: the memory gauges enter the registry on the first
// successful pass only. Skipped when an earlier test of this process already
// made one.
TEST(MemMetrics, GaugesAppearOnTheFirstPass) {
  if (!MemoryGauges().empty()) GTEST_SKIP() << "a memory pass already ran in this process";
  {
    testsupport::TempDir empty;
    ScopedHostRoot root(empty.path());
    EXPECT_FALSE(MemMetrics().has_value());
  }
  EXPECT_TRUE(MemoryGauges().empty());
  ScopedHostRoot root(kFixtures + "/proc_mem_noavail");
  ASSERT_TRUE(MemMetrics().has_value());
  const std::map<std::string, double> want = {{"sys_host_memory_used", 700000},
                                              {"sys_host_memory_free", 300000},
                                              {"sys_host_memory_used_percent", 70},
                                              {"sys_host_memory_free_percent", 30}};
  EXPECT_EQ(MemoryGauges(), want);
}

TEST(MemMetrics, NamesAndValues) {
  ScopedHostRoot root(kFixtures + "/proc_mem_noavail");
  auto got = MemMetrics();
  ASSERT_TRUE(got.has_value());
  const char* const names[] = {"sys.host.memory.used",
                               "sys.host.memory.free",
                               "sys.host.memory.swap.used",
                               "sys.host.memory.swap.free",
                               "sys.host.memory.free.percent",
                               "sys.host.memory.used.percent",
                               "sys.host.memory.swap.free.percent",
                               "sys.host.memory.swap.used.percent"};
  ASSERT_EQ(got->size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*got)[i]->Metric, names[i]);
    EXPECT_EQ((*got)[i]->Tags, "");
  }
  // No MemAvailable: free = MemFree + Buffers + Cached.
  EXPECT_EQ(Values(got), (std::vector<double>{700000, 300000, 50000, 150000, 30, 70, 75, 25}));
}

TEST(MemMetrics, AvailableNoSwapAndOddTotals) {
  struct Case {
    const char* meminfo;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"MemTotal: 1000000 kB\nMemFree: 100000 kB\nMemAvailable: 400000 kB\nBuffers: 50000 kB\nCached: 150000 kB\n"
       "SwapTotal: 0 kB\nSwapFree: 0 kB\n",
       {600000, 400000, 0, 0, 40, 60, 0, 0}},
      // Percentages rounded to one decimal: 1/3 of the total free.
      {"MemTotal: 3 kB\nMemAvailable: 1 kB\n", {2, 1, 0, 0, 33.3, 66.7, 0, 0}},
      // Exact ties (0.25, 99.75) go to the even digit.
      {"MemTotal: 400 kB\nMemAvailable: 1 kB\n", {399, 1, 0, 0, 0.2, 99.8, 0, 0}},
      // No total at all: percentages 0, and used does not wrap below zero.
      {"MemFree: 5 kB\n", {0, 5, 0, 0, 0, 0, 0, 0}},
  };
  testsupport::TempDir dir;
  ScopedHostRoot root(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meminfo);
    testsupport::WriteFile(dir / "proc/meminfo", c.meminfo);
    auto got = MemMetrics();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(Values(got), c.want);
  }
}

struct FreeOutput {
  double total = -1, available = -1, swap_used = -1, swap_free = -1;
};

FreeOutput RunFree() {
  FreeOutput out;
  FILE* p = ::popen("free -k", "r");
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "Mem:") {
      double used, free, shared, cache;
      in >> out.total >> used >> free >> shared >> cache >> out.available;
    } else if (key == "Swap:") {
      double total;
      in >> total >> out.swap_used >> out.swap_free;
    }
  }
  ::pclose(p);
  return out;
}

bool Between(double v, double a, double b, double slack) {
  return v >= std::min(a, b) - slack && v <= std::max(a, b) + slack;
}

void ExpectBetween(double v, double a, double b, double slack, const char* what) {
  EXPECT_GE(v, std::min(a, b) - slack) << what;
  EXPECT_LE(v, std::max(a, b) + slack) << what;
}

// Our figures read between two runs of free -k.
struct Bracket {
  FreeOutput before, after;
  CollectResult got;
  std::vector<double> v;

  bool Holds() const {
    return got && v.size() >= 5 && v[0] + v[1] == before.total && before.total == after.total &&
           Between(v[1], before.available, after.available, 4096) &&
           Between(v[2], before.swap_used, after.swap_used, 4096) &&
           Between(v[3], before.swap_free, after.swap_free, 4096) &&
           Between(v[4], 100 * before.available / before.total, 100 * after.available / after.total, 0.1);
  }
};

Bracket TakeBracket() {
  Bracket b;
  b.before = RunFree();
  b.got = MemMetrics();
  b.after = RunFree();
  if (b.got) b.v = Values(b.got);
  return b;
}

TEST(MemMetrics, AgreesWithFreeOnThisHost) {
  ASSERT_EQ(common::file::HostRoot(), "");
  // free -k is read before and after; our figures must lie between its two
  // readings (a little slack for what moves between the reads). Memory that
  // moves more and back within a bracket (other work on a busy machine) takes
  // a new bracket, up to five; the checks below judge the last one.
  Bracket b = TakeBracket();
  for (int taken = 1; taken < 5 && b.before.total > 0 && !b.Holds(); ++taken) b = TakeBracket();
  const FreeOutput& before = b.before;
  const FreeOutput& after = b.after;
  const auto& got = b.got;
  ASSERT_GT(before.total, 0) << "free -k not available";
  ASSERT_TRUE(got.has_value());
  const auto& v = b.v;
  EXPECT_EQ(v[0] + v[1], before.total);  // used + free is MemTotal
  EXPECT_EQ(before.total, after.total);
  ExpectBetween(v[1], before.available, after.available, 4096, "free vs available");
  ExpectBetween(v[2], before.swap_used, after.swap_used, 4096, "swap used");
  ExpectBetween(v[3], before.swap_free, after.swap_free, 4096, "swap free");
  ExpectBetween(v[4], 100 * before.available / before.total, 100 * after.available / after.total, 0.1, "free percent");
}

}  // namespace
}  // namespace agent::funcs
