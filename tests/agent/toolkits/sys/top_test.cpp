// The leading processes against a one-shot batch run of the process viewer.
#include "agent/toolkits/sys/top.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/toolkits/sys/proc_list.h"
#include "agent/toolkits/sys/proc_one.h"
#include "common/file/file.h"
#include "tests/support/idle_child.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

struct TopLine {
  std::string user, cpu, mem, command;
};

// pid -> columns of "top -bn1" process lines.
std::map<uint32_t, TopLine> RunTop() {
  std::map<uint32_t, TopLine> out;
  std::istringstream in(testsupport::Shell("COLUMNS=512 top -bn1 -w 512"));
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (!body) {
      body = line.find("PID USER") != std::string::npos;
      continue;
    }
    std::istringstream f(line);
    std::vector<std::string> v;
    for (std::string s; f >> s;) v.push_back(s);
    if (v.size() < 12) continue;
    out[static_cast<uint32_t>(std::stoul(v[0]))] = {v[1], v[8], v[9], v[11]};
  }
  return out;
}

// The process's name now, or "" once it has ended.
std::string CommandNow(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(Top, BusyProcessLeadsAsInTheViewer) {
  testsupport::IdleChild busy({"busy"}, "while :; do :; done");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto first = Top();  // the 0.2 s first window
  ASSERT_TRUE(first.ok()) << first.error();
  // The child's own CPU time over the same window is the reference for its
  // share: the viewer's one-shot figure covers only a moment of its own and
  // swings widely on a loaded host.
  const auto ticks0 = ProcessCpuTicks(busy.pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto ours = Top();
  const auto ticks1 = ProcessCpuTicks(busy.pid());
  const double window_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(ticks0.ok() && ticks1.ok());
  const double share = static_cast<double>(*ticks1 - *ticks0) * 100 / static_cast<double>(TicksPerSecond()) / window_s;
  auto theirs = RunTop();
  ASSERT_TRUE(ours.ok()) << ours.error();
  ASSERT_LE(ours->size(), 5u);
  ASSERT_FALSE(ours->empty());
  bool saw_busy = false;
  for (const TopUsage& u : *ours) {
    auto it = theirs.find(u.Pid);
    if (it == theirs.end()) continue;  // ended meanwhile
    SCOPED_TRACE(u.Pid);
    // A neighbour that runs a new program (a test runner's child) between our
    // reading and the viewer's changes its name: compared only when it still
    // has the name we read.
    if (u.Pid != static_cast<uint32_t>(busy.pid()) && CommandNow(u.Pid) != u.Process) continue;
    EXPECT_EQ(u.User, it->second.user);
    EXPECT_EQ(u.Process, it->second.command);
    if (u.Pid == static_cast<uint32_t>(busy.pid())) {
      saw_busy = true;
      // Other leading processes (compilers on a shared host) grow between the two readings.
      EXPECT_EQ(u.Mem, std::stod(it->second.mem));
      // Two readings of the same counter around the window: ticks of 10 ms
      // and the few milliseconds between Top's reading and ours.
      EXPECT_NEAR(u.Cpu, share, 10);
      EXPECT_GT(u.Cpu, 20);
      EXPECT_EQ(u.File, static_cast<double>(*OpenFileCount(static_cast<int32_t>(u.Pid))));
    }
  }
  EXPECT_TRUE(saw_busy);
}

TEST(RankTop, OrderAndFigures) {
  ProcList before, now;
  now.MemTotalKiB = 1000;
  auto entry = [](int32_t pid, uint64_t ticks, uint64_t start, uint64_t rss) {
    ProcEntry e;
    e.Pid = pid;
    e.CpuTicks = ticks;
    e.StartTicks = start;
    e.RssKiB = rss;
    e.Name = "p" + std::to_string(pid);
    e.User = "u";
    return e;
  };
  const int32_t self = static_cast<int32_t>(::getpid());
  // Ids must exist for the descriptor count: this process stands in for each.
  before.procs = {entry(1, 100, 5, 0), entry(self, 1000, 7, 0)};
  now.procs = {entry(1, 150, 5, 10), entry(self, 1010, 7, 25), entry(0x7ffffff0, 500, 9, 0)};
  auto top = RankTop(before, now, 1.0, 2);
  // The vanished id ranks first (all its 500 ticks are new) but cannot be counted: dropped, still counted.
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].Pid, 1u);
  EXPECT_DOUBLE_EQ(top[0].Cpu, 50.0 * 100 / static_cast<double>(TicksPerSecond()));
  EXPECT_DOUBLE_EQ(top[0].Mem, 1.0);
  // A reused id (another start time) counts all its time.
  now.procs[1].StartTicks = 8;
  auto reused = RankTop(before, now, 1.0, 3);
  ASSERT_EQ(reused.size(), 2u);
  EXPECT_EQ(reused[0].Pid, static_cast<uint32_t>(self));
  EXPECT_DOUBLE_EQ(reused[0].Mem, 2.5);
}

// A process whose descriptor directory cannot be listed (another user's,
// for an agent without root) keeps its place with 0 open files; one that
// ended before the count is dropped.
TEST(RankTop, UnlistableDescriptorsCountZeroAndKeepTheirPlace) {
  testsupport::TempDir root;
  const auto proc = root.path() / std::filesystem::path("proc");
  testsupport::WriteFile(proc / "77/stat", "");  // no descriptor directory
  testsupport::WriteFile(proc / "78/fd", "");    // not a directory
  testsupport::WriteFile(proc / "79/fd/0", "");
  testsupport::WriteFile(proc / "79/fd/1", "");
  common::file::SetHostRoot(root.path());
  ProcList before, now;
  for (int32_t pid : {76, 77, 78, 79}) {  // 76 has ended: nothing of it under /proc
    ProcEntry e;
    e.Pid = pid;
    e.CpuTicks = static_cast<uint64_t>(100 - pid);  // ranked in id order
    e.Name = "p" + std::to_string(pid);
    now.procs.push_back(e);
  }
  const auto top = RankTop(before, now, 1.0, 5);
  common::file::SetHostRoot("");
  std::vector<std::pair<uint32_t, double>> got;
  for (const auto& u : top) got.emplace_back(u.Pid, u.File);
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, double>>{{77, 0}, {78, 0}, {79, 4}}));
}

}  // namespace
}  // namespace agent::toolkits::sys
