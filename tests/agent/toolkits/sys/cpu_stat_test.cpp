/*
 * Tests the way from the text of /proc/stat to CPU percentages. ParseProcStat turns text into
 * counters, a CpuStatHistory keeps the newest and an older sample, and CpuPercent works on the
 * difference between the two. The middle tests push handwritten samples into a local history, so
 * every expected percentage can be worked out from the text. The last test goes through
 * UpdateCpuStat and the process-wide history instead, using two captured files as consecutive
 * samples.
 */
#include "agent/toolkits/sys/cpu_stat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "agent/toolkits/sys/cpu_history.h"
#include "tests/support/host_root.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

const std::string kFixtures = SW_FIXTURES;

using testsupport::ScopedHostRoot;

TEST(CpuStatParse, CapturedFile) {
  ProcStat ps = ParseProcStat(testsupport::ReadFile(kFixtures + "/proc_cpu_host/t1/proc/stat"));
  ASSERT_EQ(ps.Cpus.size(), 3u);
  const CpuUsage& c0 = *ps.Cpus.at("cpu0");
  EXPECT_EQ(c0.User, 2636u);
  EXPECT_EQ(c0.System, 1995u);
  EXPECT_EQ(c0.Idle, 48959u);
  EXPECT_EQ(c0.Iowait, 23u);
  EXPECT_EQ(c0.SoftIrq, 51u);
  // Total is the sum of the fields on the line, here 53664, and is not a number found in the file.
  EXPECT_EQ(c0.Total, 2636u + 1995 + 48959 + 23 + 51);
  EXPECT_EQ(ps.Cpus.at("cpu")->Total, 107400u);
  EXPECT_EQ(ps.Ctxt, 329337u);
  EXPECT_EQ(ps.Processes, 8000u);
  EXPECT_EQ(ps.ProcsRunning, 2u);
  EXPECT_EQ(ps.ProcsBlocked, 0u);
}

TEST(CpuStatParse, FieldPositionsAndTotal) {
  struct Case {
    const char* text;
    CpuUsage want;
  };
  // The last case is 2^64, one more than 64 bits hold: it reads as 0 like a word does, and the 1
  // after it still lands in Nice. Missing trailing fields are 0 as well.
  const Case cases[] = {
      // Fields past Guest count in Total only.
      {"cpu0 1 2 3 4 5 6 7 8 9 10 11\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 66}},
      // A word keeps its position and adds nothing.
      {"cpu0 1 x 3 4 -5\n", {1, 0, 3, 4, 0, 0, 0, 0, 0, 8}},
      {"cpu0 5 6", {5, 6, 0, 0, 0, 0, 0, 0, 0, 11}},
      {"cpu0\t 7   8 \r\n", {7, 8, 0, 0, 0, 0, 0, 0, 0, 15}},
      // The later of two lines of one name wins.
      {"cpu0 1 1\ncpu0 2 2\n", {2, 2, 0, 0, 0, 0, 0, 0, 0, 4}},
      {"cpu0 18446744073709551616 1\n", {0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ProcStat ps = ParseProcStat(c.text);
    ASSERT_EQ(ps.Cpus.size(), 1u);
    const CpuUsage& got = *ps.Cpus.at("cpu0");
    EXPECT_EQ(got.User, c.want.User);
    EXPECT_EQ(got.Nice, c.want.Nice);
    EXPECT_EQ(got.System, c.want.System);
    EXPECT_EQ(got.Idle, c.want.Idle);
    EXPECT_EQ(got.Iowait, c.want.Iowait);
    EXPECT_EQ(got.Irq, c.want.Irq);
    EXPECT_EQ(got.SoftIrq, c.want.SoftIrq);
    EXPECT_EQ(got.Steal, c.want.Steal);
    EXPECT_EQ(got.Guest, c.want.Guest);
    EXPECT_EQ(got.Total, c.want.Total);
  }
}

TEST(CpuStatParse, OtherLines) {
  // A counter followed by a word or by nothing stays 0 and does not stop the parsing: processes is
  // still read after the bad ctxt line.
  ProcStat ps = ParseProcStat("cpu\ncpu7\nintr 1 2 3\nctxt abc\nprocesses 12\nprocs_running\nsoftirq 1 2\n\n");
  EXPECT_TRUE(ps.Cpus.empty());  // a name alone is no CPU line
  EXPECT_EQ(ps.Ctxt, 0u);
  EXPECT_EQ(ps.Processes, 12u);
  EXPECT_EQ(ps.ProcsRunning, 0u);
}

// Takes a fresh snapshot on each call, so two calls may see different pairs while another thread
// is pushing.
double Pct(const CpuStatHistory& h, const char* cpu, CpuField f) { return CpuPercent(h.Snapshot(), cpu, f); }

TEST(CpuStatHistory, PercentagesOfTheLastInterval) {
  CpuStatHistory h;
  EXPECT_FALSE(h.Prepared());
  EXPECT_TRUE(std::isnan(Pct(h, "cpu", CpuField::Busy)));
  h.Push(ParseProcStat("cpu 100 0 100 800 0 0 0 0 0 0\n"));
  EXPECT_FALSE(h.Prepared());
  // Total moves by 200; the eleventh field (guest nice) is busy time.
  h.Push(ParseProcStat("cpu 150 10 150 870 5 1 4 0 0 10\n"));
  // Total goes from 1000 to 1200 and idle from 800 to 870, so Idle is 70 / 200 = 35%. Busy is all
  // the rest, 130 / 200 = 65%, which means that iowait's 5 ticks count as busy.
  ASSERT_TRUE(h.Prepared());
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::Busy), 65);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::Idle), 35);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::User), 25);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::Nice), 5);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::System), 25);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::Iowait), 2.5);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::Irq), 0.5);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::SoftIrq), 2);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::Steal), 0);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::Guest), 0);
  // A third sample shifts the pair.
  h.Push(ParseProcStat("cpu 250 10 150 970 5 1 4 0 0 10\n"));
  // User moved by 100 of 200 since the second sample. Measured from the first sample it would be
  // 150 of 400, or 37.5%.
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::User), 50);
}

TEST(CpuStatHistory, StandingCpuRepeatsItsLastMovingInterval) {
  CpuStatHistory h;
  h.Push(ParseProcStat("cpu0 100 0 0 100\ncpu1 5 0 0 5\n"));
  h.Push(ParseProcStat("cpu0 130 0 0 170\ncpu1 5 0 0 5\n"));  // cpu0: 30% busy; cpu1 never moved
  EXPECT_DOUBLE_EQ(Pct(h, "cpu0", CpuField::Busy), 30);
  EXPECT_TRUE(std::isnan(Pct(h, "cpu1", CpuField::Busy)));
  // A standing CPU has a zero difference in Total, which gives no percentage. The history
  // therefore keeps the older reading of cpu0 (Total 200) against 300, while cpu1 has no moving
  // interval to repeat and stays NaN.
  for (int i = 0; i < 3; ++i) {
    h.Push(ParseProcStat("cpu0 130 0 0 170\ncpu1 5 0 0 5\n"));
    EXPECT_DOUBLE_EQ(Pct(h, "cpu0", CpuField::Busy), 30) << "standing pass " << i;
    EXPECT_TRUE(std::isnan(Pct(h, "cpu1", CpuField::Busy)));
  }
  // Moving again, the interval starts at the counters where it stood.
  h.Push(ParseProcStat("cpu0 140 0 0 260\ncpu1 5 0 0 5\n"));
  // From 300 to 400 the idle counter takes 90 of 100 ticks, so 10% is busy. Had the carried-over
  // reading of 200 remained the start, the result would be 40 of 200, or 20%.
  EXPECT_DOUBLE_EQ(Pct(h, "cpu0", CpuField::Busy), 10);
  auto snap = h.Snapshot();
  EXPECT_EQ(snap.older->Cpus.at("cpu0")->Total, 300u);
  EXPECT_EQ(snap.newest->Cpus.at("cpu0")->Total, 400u);
}

TEST(CpuStatHistory, CpuMissingFromTheOlderSampleIsNotCompared) {
  CpuStatHistory h;
  // Lists the names found in both samples. The names are joined as they are visited, so the
  // expected strings fix the order too.
  auto comparable = [&h] {
    std::string names;
    auto s = h.Snapshot();
    ForEachPaired(s.newest->Cpus, s.older->Cpus,
                  [&names](const std::string& n, const CpuUsage&, const CpuUsage&) { names += n + " "; });
    return names;
  };
  h.Push(ParseProcStat("cpu 10 0 0 10\ncpu0 10 0 0 10\n"));
  h.Push(ParseProcStat("cpu 20 0 0 20\ncpu0 20 0 0 20\ncpu1 7 0 0 7\n"));
  EXPECT_EQ(comparable(), "cpu cpu0 ");
  EXPECT_TRUE(std::isnan(Pct(h, "cpu1", CpuField::User)));
  // Standing still right after it appeared, then a further CPU appears while
  // both slots are filled: neither has an older entry to carry over.
  h.Push(ParseProcStat("cpu 30 0 0 30\ncpu0 30 0 0 30\ncpu1 7 0 0 7\ncpu2 1 0 0 1\n"));
  // cpu1 is now in both samples, but with Total 14 in each: it is paired and still has no
  // percentage.
  EXPECT_EQ(comparable(), "cpu cpu0 cpu1 ");
  EXPECT_TRUE(std::isnan(Pct(h, "cpu1", CpuField::User)));
  h.Push(ParseProcStat("cpu 40 0 0 40\ncpu0 40 0 0 40\ncpu1 9 0 0 9\ncpu2 2 0 0 2\n"));
  EXPECT_EQ(comparable(), "cpu cpu0 cpu1 cpu2 ");
  // cpu1 went from 14 to 18 with 2 of the 4 ticks in user; cpu2 went from 2 to 4 with 1 of the 2
  // ticks idle.
  EXPECT_DOUBLE_EQ(Pct(h, "cpu1", CpuField::User), 50);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu2", CpuField::Idle), 50);
}

TEST(CpuStatHistory, IowaitRunningBackwardsGivesZero) {
  CpuStatHistory h;
  // Iowait falls from 100 to 90, and an unsigned subtraction would wrap to a huge value. The fall
  // still lowers the total: 50 + 50 + 90 - 10 = 180, which leaves 90 busy ticks.
  h.Push(ParseProcStat("cpu 100 0 100 700 100 0 0 0 0 0\n"));
  h.Push(ParseProcStat("cpu 150 0 150 790 90 0 0 0 0 0\n"));
  EXPECT_EQ(Pct(h, "cpu", CpuField::Iowait), 0);
  // Totals: 1000 -> 1180; the other fields are computed as usual.
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::User), 100.0 * 50 / 180);
  EXPECT_DOUBLE_EQ(Pct(h, "cpu", CpuField::Busy), 100.0 * 90 / 180);
}

TEST(CpuStatHistory, SnapshotIsACopyAndReadersRaceTheSampler) {
  CpuStatHistory h;
  auto empty = h.Snapshot();
  EXPECT_EQ(empty.newest, nullptr);
  EXPECT_EQ(empty.older, nullptr);
  h.Push(ParseProcStat("cpu0 1 0 0 1\nctxt 1\n"));
  auto one = h.Snapshot();
  ASSERT_NE(one.newest, nullptr);
  EXPECT_EQ(one.older, nullptr);
  h.Push(ParseProcStat("cpu0 2 0 0 2\nctxt 2\n"));
  // This snapshot was taken before the second push; if it shared live data, it would now show Ctxt
  // 2 and Total 4.
  EXPECT_EQ(one.newest->Ctxt, 1u);
  EXPECT_EQ(one.newest->Cpus.at("cpu0")->Total, 2u);

  // Standing and moving samples alternate, so the carry-over replaces the
  // older reading while readers copy and compute from the pair.
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    for (uint64_t i = 3; !stop; ++i) {
      // Rounds down to an even number, so each value is pushed twice: i = 4 and 5 both give 4,
      // then 6 and 7 give 6. The first push, 2 for i = 3, repeats the sample already held.
      uint64_t v = i / 2 * 2;
      h.Push(ParseProcStat("cpu0 " + std::to_string(v) + " 0 0 " + std::to_string(v) + "\n"));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto s = h.Snapshot();
    // Both slots were filled before the thread started, so no reader may find one empty.
    ASSERT_NE(s.older, nullptr);
    double busy = Pct(h, "cpu0", CpuField::Busy);
    // User and idle are always equal, so an interval between any two different samples is exactly
    // 50% busy. Another value would mean a pair mixed from different moments.
    ASSERT_TRUE(std::isnan(busy) || busy == 50) << busy;
  }
  // The sampler loops until it sees this flag, so it must be set before the join.
  stop = true;
  sampler.join();
}

TEST(CpuStatSampler, UpdateCpuStatReadsUnderTheHostRootAndKeepsHistoryOnFailure) {
  // The history is shared by the whole process. It is cleared here so that the first update counts
  // as the first sample, and again at the end so that nothing is left for other tests.
  ProcStatHistory().Clear();
  const std::string base = kFixtures + "/proc_cpu_host";
  {
    ScopedHostRoot root(base + "/t0");
    ASSERT_TRUE(UpdateCpuStat().ok());
  }
  EXPECT_FALSE(CpuPrepared());
  {
    // An empty directory as host root has no proc/stat, so the read fails.
    testsupport::TempDir empty;
    ScopedHostRoot root(empty.path());
    EXPECT_FALSE(UpdateCpuStat().ok());
  }
  EXPECT_FALSE(CpuPrepared());
  {
    ScopedHostRoot root(base + "/t1");
    ASSERT_TRUE(UpdateCpuStat().ok());
  }
  ASSERT_TRUE(CpuPrepared());
  auto stats = GetProcStats();
  EXPECT_EQ(stats.newest->Ctxt, 329337u);
  // This is the Total from t0: the failed read in between neither took a slot nor removed the
  // earlier sample.
  EXPECT_EQ(stats.older->Cpus.at("cpu")->Total, 107157u);
  // cpu: Total 107157 -> 107400, idle 94735 -> 94975.
  EXPECT_DOUBLE_EQ(cpuUsage("cpu"), 100.0 * 3 / 243);
  EXPECT_DOUBLE_EQ(cpuIdleUsage("cpu"), 100.0 * 240 / 243);
  EXPECT_DOUBLE_EQ(cpuUser("cpu"), 100.0 * 2 / 243);
  EXPECT_DOUBLE_EQ(cpuSystem("cpu"), 100.0 * 1 / 243);
  EXPECT_DOUBLE_EQ(cpuUsage("cpu0"), 100.0 * 1 / 121);
  // An unknown CPU name gives NaN, the same answer as a CPU without an interval, so callers must
  // test for it.
  EXPECT_TRUE(std::isnan(cpuUsage("cpu9")));
  ProcStatHistory().Clear();
}

}  // namespace
}  // namespace agent::toolkits::sys
