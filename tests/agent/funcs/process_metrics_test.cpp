/*
 * Runs the process and port collectors against a made-up /proc tree, real child processes and real
 * sockets. The watch lists, host root, clock, process data map and CPU readings are shared by the
 * whole program, so a test prepares the ones it depends on before it calls a collector. A process
 * pass gives one count value for a watched name, followed by six values for each matching process.
 * The checks cover these lists, the tags that tell processes apart, and the gauges set along the
 * way.
 */
#include "agent/funcs/process_metrics.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/funcs/process_cpu.h"
#include "agent/funcs/watch_lists.h"
#include "agent/stats/gauges.h"
#include "common/base/clock.h"
#include "common/file/file.h"
#include "tests/support/free_port.h"
#include "tests/support/idle_child.h"
#include "tests/support/temp_dir.h"

namespace agent::funcs {
namespace {

using agent::stats::GaugeId;

// A /proc tree with processes whose command line is "/usr/bin/worker --id N"
// and two open descriptors each.
class FixtureProc {
 public:
  // Writes the machine-wide files, with the memory total and boot time that memory usage and
  // elapsed time are worked out from. The host root is not redirected until Set() is called.
  FixtureProc() {
    testsupport::WriteFile(dir_ / "proc/meminfo", "MemTotal:        4000000 kB\n");
    testsupport::WriteFile(dir_ / "proc/stat", "cpu 1 2 3\nbtime 1799990000\n");
  }
  // Runs before dir_ is destroyed, so the host root never points at a tree that is already gone.
  ~FixtureProc() { common::file::SetHostRoot(""); }
  // Makes the tree hold exactly `pids`. Directories starting with a digit are removed and written
  // again, while meminfo and stat stay.
  void Set(const std::set<int>& pids) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "proc")) {
      const auto name = entry.path().filename().string();
      if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) std::filesystem::remove_all(entry.path());
    }
    for (int pid : pids) {
      const std::string p = dir_ / ("proc/" + std::to_string(pid));
      testsupport::WriteFile(p + "/stat", std::to_string(pid) +
                                              " (worker) S 1 1 1 0 -1 0 0 0 0 0 10 5 0 0 20 0 1 0 100 8192000 50\n");
      testsupport::WriteFile(p + "/status", "Name:\tworker\nUid:\t0\t0\t0\t0\nVmRSS:\t    2000 kB\n");
      // The explicit length of 21 keeps both NUL separators: 15 characters of path, a NUL, 4 of
      // "--id" and another NUL. Without it the string would end after "/usr/bin/worker".
      testsupport::WriteFile(p + "/cmdline", std::string("/usr/bin/worker\0--id\0", 21) + std::to_string(pid));
      testsupport::WriteFile(p + "/fd/0", "");
      testsupport::WriteFile(p + "/fd/1", "");
      // Stores a ready CPU reading, so a pass has a usage value without measuring these invented
      // ids.
      addProcessStat(pid, 1.5);
    }
    common::file::SetHostRoot(dir_.path());
  }
  std::filesystem::path Fd(int pid) const { return dir_ / ("proc/" + std::to_string(pid) + "/fd"); }

 private:
  testsupport::TempDir dir_;
};

// The pid tags of the per-id values of one pass, and the number of values.
std::multiset<std::string> PidTags(const MetricList& got) {
  // Each process has one rss value, so these tags stand for the processes reported. A multiset is
  // needed because merged tags are all "pid=-1" and a set would collapse them into one.
  std::multiset<std::string> out;
  for (const auto& v : got) {
    if (v->Metric == "sys.host.process.rss") out.insert(v->Tags);
  }
  return out;
}

std::multiset<std::string> Tags(const std::set<int>& pids, bool merged) {
  std::multiset<std::string> out;
  for (int pid : pids) out.insert("process=worker,pid=" + (merged ? std::string("-1") : std::to_string(pid)));
  return out;
}

std::set<int> Range(int from, int to) {
  std::set<int> out;
  for (int i = from; i <= to; ++i) out.insert(i);
  return out;
}

std::set<int> Join(std::set<int> a, const std::set<int>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Steps through the guard that replaces real pids by -1 when many new ones appear. The passes run
// at 0, 10, 20, 30, 100, 220, 230, 240, 250, 420 and 431 s. Six new ids at 20 s still get real
// tags, and merging starts with the pass at 30 s. In the second round all ids are known at 250 s,
// yet 420 s (170 s later) is still merged and 431 s (181 s later) is not.
TEST(ProcessMetricsSafe, GuardSwitchesToMergedTagsAndBack) {
  common::ManualClock clock;
  common::SetClock(&clock);
  // Which ids count as new depends on earlier passes, so the first step needs an empty map.
  ResetProcessDataMap();
  SetProcesses({"worker"});
  FixtureProc proc;
  const auto base = Range(100, 107);
  const auto six_new = Join(base, Range(200, 205));
  const auto six_more = Join(six_new, Range(300, 305));
  const auto one_more = Join(six_more, {400});
  struct Step {
    int advance;
    std::set<int> pids;
    bool merged;
    const char* why;
  };
  const std::vector<Step> steps = {
      {0, base, false, "first pass after creation"},
      {10, base, false, "ids of the first pass were not counted as new"},
      {10, six_new, false, "six new ids: still real tags in this pass"},
      {10, six_new, true, "switched to merged tags"},
      {70, six_new, true, "every id known: normal again, but within 180 s"},
      {120, six_new, false, "180 s after the last refresh: real ids"},
      {10, six_more, false, "six more new ids"},
      {10, one_more, true, "merged, and one id never seen: stays merged"},
      {10, one_more, true, "every id known now"},
      {170, one_more, true, "still within 180 s of the last refresh"},
      {11, one_more, false, "real ids again"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    // Each step builds on the state left by those before it, so inserting or reordering steps
    // changes what the later ones should expect.
    clock.Advance(std::chrono::seconds(s.advance));
    proc.Set(s.pids);
    auto got = ProcessMetricsSafe();
    ASSERT_TRUE(got.has_value());
    // One count value plus six per process: the 8 base ids give 49 values, and 14 ids give 85.
    ASSERT_EQ(got->size(), 1 + 6 * s.pids.size());
    EXPECT_EQ((*got)[0]->Tags, "process=worker");
    EXPECT_EQ(PidTags(*got), Tags(s.pids, s.merged));
  }
  common::SetClock(nullptr);
  SetProcesses({});
}

TEST(ProcessMetricsSafe, ValuesOfAFixtureProcess) {
  common::ManualClock clock(common::SysTime(std::chrono::seconds(1800000000)));
  common::SetClock(&clock);
  ResetProcessDataMap();
  // The empty name yields no value at all, whereas a name that matches nothing yields a single
  // alive value of 0.
  SetProcesses({"", "worker", "nothing-like-this"});
  FixtureProc proc;
  proc.Set({42});
  auto got = ProcessMetricsSafe();
  common::SetClock(nullptr);
  SetProcesses({});
  ASSERT_TRUE(got.has_value());
  struct Want {
    const char* metric;
    double value;
    const char* tags;
  };
  // Started 1 s after boot (100 ticks); boot at 1799990000; 2000 of 4000000 kB = 0.05 %, printed 0.0.
  const std::vector<Want> want = {
      {"sys.host.process.alive", 1, "process=worker"},
      {"sys.host.process.cpu.usage", 1.5, "process=worker,pid=42"},
      {"sys.host.process.memory.usage", 0, "process=worker,pid=42"},
      {"sys.host.process.open.file", 4, "process=worker,pid=42"},
      {"sys.host.process.etime", 9999, "process=worker,pid=42"},
      {"sys.host.process.rss", 2000, "process=worker,pid=42"},
      {"sys.host.process.alive", 1, "process=worker,pid=42"},
      {"sys.host.process.alive", 0, "process=nothing-like-this"},
  };
  // The elapsed time is 1800000000 - (1799990000 + 1) = 9999 s. The 4 open files are the two
  // descriptors plus the two directory entries "." and "..". The order of the values is checked as
  // well.
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*got)[i]->Metric, want[i].metric) << i;
    EXPECT_EQ((*got)[i]->Value, want[i].value) << i;
    EXPECT_EQ((*got)[i]->Tags, want[i].tags) << i;
  }
  EXPECT_EQ(agent::stats::GetGauge(GaugeId::ProcessOpenFile, {"worker", "42"}), 4);
  // A name without a process has no pid, so its gauge carries an empty second label.
  EXPECT_EQ(agent::stats::GetGauge(GaugeId::ProcessAlive, {"nothing-like-this", ""}), 0);
}

// An agent without root cannot list another user's descriptors; such a
// process is still reported, with 0 open files.
TEST(ProcessMetricsSafe, UnlistableDescriptorsReportZeroOpenFiles) {
  ResetProcessDataMap();
  SetProcesses({"worker"});
  FixtureProc proc;
  proc.Set({42, 43, 44});
  std::filesystem::remove_all(proc.Fd(42));  // no descriptor directory
  std::filesystem::remove_all(proc.Fd(43));
  testsupport::WriteFile(proc.Fd(43), "");  // not a directory: cannot be listed even by root
  auto got = ProcessMetricsSafe();
  SetProcesses({});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u + 3 * 6);
  std::map<std::string, double> files;
  for (const auto& v : *got) {
    if (v->Metric == "sys.host.process.open.file") files[v->Tags] = v->Value;
  }
  // Process 44 keeps its descriptor directory and shows that the count still works beside the two
  // that cannot be listed.
  EXPECT_EQ(files, (std::map<std::string, double>{
                       {"process=worker,pid=42", 0}, {"process=worker,pid=43", 0}, {"process=worker,pid=44", 4}}));
  EXPECT_EQ(agent::stats::GetGauge(GaugeId::ProcessOpenFile, {"worker", "43"}), 0);
}

TEST(ProcessMetricsSafe, EmptyListsReportNothing) {
  SetProcesses({});
  SetPorts({});
  auto p = ProcessMetricsSafe();
  auto q = PortMetrics();
  // Nothing to watch is a success with an empty list, not a missing result.
  ASSERT_TRUE(p && q);
  EXPECT_TRUE(p->empty());
  EXPECT_TRUE(q->empty());
}

TEST(ProcessMetricsSafe, RealProcessesMatchedAnywhereInTheirLine) {
  ResetProcessDataMap();
  // The test's own pid in the marker keeps a parallel run of the same test from matching.
  const std::string marker = "watched-marker-" + std::to_string(::getpid());
  // The name occurs only in the arguments of both processes.
  testsupport::IdleChild a({"--name", marker});
  testsupport::IdleChild b({marker + "/b"});
  SetProcesses({marker});
  UpdateCommonProcessStat();  // measures both over one second
  auto got = ProcessMetricsSafe();
  SetProcesses({});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u + 2 * 6);
  std::set<std::string> pid_tags;
  // Starts at 1 to skip the count value, whose tag has no pid. The six values of a process share
  // one tag, so two tags remain.
  for (size_t i = 1; i < got->size(); ++i) pid_tags.insert((*got)[i]->Tags);
  EXPECT_EQ(pid_tags, (std::set<std::string>{"process=" + marker + ",pid=" + std::to_string(a.pid()),
                                             "process=" + marker + ",pid=" + std::to_string(b.pid())}));
  // After the count, a process's values come in the order CPU, memory, open files, elapsed time,
  // rss and alive, which puts these at 1, 3 and 5.
  EXPECT_EQ((*got)[1]->Metric, "sys.host.process.cpu.usage");
  EXPECT_LT((*got)[1]->Value, 50);  // idle
  EXPECT_EQ((*got)[3]->Metric, "sys.host.process.open.file");
  EXPECT_GE((*got)[3]->Value, 5);  // 0, 1, 2, and the two directory entries
  EXPECT_EQ((*got)[5]->Metric, "sys.host.process.rss");
  EXPECT_GT((*got)[5]->Value, 0);
}

TEST(UpdateCommonProcessStat, MeasuresAllIdsOverOneSharedPause) {
  common::ManualClock clock(common::SysTime(std::chrono::seconds(1800000000)), /*auto_advance=*/true);
  common::SetClock(&clock);
  const std::string marker = "shared-second-" + std::to_string(::getpid());
  testsupport::IdleChild a({marker}), b({marker}), c({marker});
  {
    // Removes readings an earlier process with the same pid may have left, so that the ok() checks
    // below depend on this update. The map is shared and must be locked while it is changed, and
    // the block releases the lock before the update runs.
    std::unique_lock lk(GProcessCPUMapLocker);
    GProcessCPUMap.erase(a.pid());
    GProcessCPUMap.erase(c.pid());
  }
  SetProcesses({marker});
  UpdateCommonProcessStat();
  SetProcesses({});
  common::SetClock(nullptr);
  // Three processes and a single sleep show that the pause is shared, not taken once for each.
  EXPECT_EQ(clock.Sleeps(), 1);
  EXPECT_TRUE(getProcessStat(a.pid()).ok());
  EXPECT_TRUE(getProcessStat(c.pid()).ok());
  EXPECT_FALSE(getProcessStat(-5).ok());
}

TEST(PortMetrics, ListenerAndNone) {
  // Port 0 lets the system pick a free port, and getsockname() then reads back which one it was.
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  auto a = testsupport::LoopbackAddress(0);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 4), 0);
  socklen_t n = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
  const uint32_t open_port = ntohs(a.sin_port);
  const int u = ::socket(AF_INET, SOCK_STREAM, 0);
  auto b = testsupport::LoopbackAddress(0);
  ASSERT_EQ(::bind(u, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);  // bound, not listening
  n = sizeof b;
  ::getsockname(u, reinterpret_cast<sockaddr*>(&b), &n);
  // The second socket stays bound until the pass is over. That keeps the port reserved, so the
  // expected 0 cannot be upset by another program starting to listen there.
  const uint32_t closed_port = ntohs(b.sin_port);
  SetPorts({open_port, closed_port});
  auto got = PortMetrics();
  SetPorts({});
  ::close(l);
  ::close(u);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0]->Metric, "sys.host.port.alive");
  EXPECT_EQ((*got)[0]->Tags, "port=" + std::to_string(open_port));
  EXPECT_EQ((*got)[0]->Value, 1);
  EXPECT_EQ((*got)[1]->Tags, "port=" + std::to_string(closed_port));
  EXPECT_EQ((*got)[1]->Value, 0);
  EXPECT_EQ(agent::stats::GetGauge(GaugeId::PortAlive, {std::to_string(open_port)}), 1);
}

}  // namespace
}  // namespace agent::funcs
