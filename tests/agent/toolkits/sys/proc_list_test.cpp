// The /proc readers against the commands whose figures they replace, run on
// this host in the same state.
#include "agent/toolkits/sys/proc_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent/toolkits/sys/proc_one.h"
#include "agent/toolkits/sys/proc_search.h"
#include "agent/toolkits/sys/proc_stats_walk.h"
#include "common/base/clock.h"
#include "common/file/file.h"
#include "tests/support/idle_child.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

using testsupport::IdleChild;
using testsupport::Shell;

std::vector<std::string> Fields(const std::string& line, std::size_t max_split) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (out.size() + 1 < max_split && in >> f) out.push_back(f);
  std::string rest;
  std::getline(in >> std::ws, rest);
  if (!rest.empty()) out.push_back(rest);
  return out;
}

// pid -> the 11 columns of `ps aux` (the command with its own blanks kept).
std::map<int, std::vector<std::string>> PsAux() {
  std::map<int, std::vector<std::string>> out;
  std::istringstream in(Shell("LC_ALL=C.UTF-8 ps aux"));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    auto f = Fields(line, 11);
    if (f.size() == 11) out[std::stoi(f[1])] = f;
  }
  return out;
}

// The %MEM, VSZ and RSS columns of processes that held still between two
// walks, where ours and ps's differ.
std::vector<std::string> MemoryDifferences(pid_t idle, bool& idle_compared) {
  auto before = ReadProcessList();
  auto ps = PsAux();
  auto after = ReadProcessList();
  if (!before || !after) return {"walk failed"};
  std::map<int, const ProcEntry*> later;
  for (const auto& e : after->procs) later[e.Pid] = &e;
  std::vector<std::string> out;
  for (const auto& e : before->procs) {
    auto it = ps.find(e.Pid);
    auto again = later.find(e.Pid);
    if (it == ps.end() || again == later.end()) continue;
    const ProcEntry& a = *again->second;
    if (a.RssKiB != e.RssKiB || a.VszKiB != e.VszKiB || a.CpuTicks != e.CpuTicks) continue;
    if (e.Pid == idle) idle_compared = true;
    const auto& cols = it->second;
    const auto line = Fields(e.Line, 11);
    if (line.size() != 11 || cols[3] != line[3] || std::stod(cols[3]) != e.MemPercent || cols[4] != line[4] ||
        cols[5] != line[5] || std::stoull(cols[5]) != e.RssKiB) {
      out.push_back("ps: " + cols[3] + " " + cols[4] + " " + cols[5] + " ours: " + e.Line.substr(0, 120));
    }
  }
  return out;
}

TEST(ReadProcessList, MatchesPsAux) {
  // Command lines that need care: a newline, invalid UTF-8, valid UTF-8, a huge argument.
  IdleChild odd({"line\nbreak", std::string("bad\xff\xfe", 5), "caf\xc3\xa9", std::string(100000, 'q'),
                 std::string(100000, 'r')});
  ASSERT_TRUE(odd.WaitBlocked());
  auto before = ReadProcessList();
  auto ps = PsAux();
  auto after = ReadProcessList();
  ASSERT_TRUE(before.ok()) << before.error();
  ASSERT_TRUE(after.ok()) << after.error();

  std::map<int, const ProcEntry*> later;
  for (const auto& e : after->procs) later[e.Pid] = &e;
  int compared = 0;
  bool saw_odd = false;
  for (const auto& e : before->procs) {
    auto it = ps.find(e.Pid);
    auto again = later.find(e.Pid);
    if (it == ps.end() || again == later.end()) continue;  // came or went meanwhile
    const auto& cols = it->second;
    const auto line = Fields(e.Line, 11);
    ASSERT_EQ(line.size(), 11u) << e.Line;
    SCOPED_TRACE(e.Line.substr(0, 200));
    EXPECT_EQ(cols[0], e.User);
    EXPECT_EQ(cols[0], line[0]);
    EXPECT_EQ(cols[1], line[1]);
    EXPECT_EQ(cols[6], line[6]);  // TTY
    EXPECT_EQ(cols[8], line[8]);  // START
    if (e.Pid == odd.pid()) {
      saw_odd = true;
      // Valid UTF-8 is kept whole; the list itself prints every byte after an invalid one as "?".
      EXPECT_EQ(e.Command, "/bin/sh -c read x line break bad?? caf\xc3\xa9 " + std::string(100000, 'q') + " " +
                               std::string(100000, 'r'));
      EXPECT_TRUE(cols[10].starts_with("/bin/sh -c read x line break bad?? caf")) << cols[10].substr(0, 60);
      // Both stop at the same byte of a line of 128 KiB.
      EXPECT_EQ(e.Line.size(), 128u * 1024);
      EXPECT_EQ(cols[10].size(), line[10].size());
    } else if (again->second->Command == e.Command && !e.Command.starts_with("[kworker/")) {
      // Kernel workers name themselves after their current work item, which
      // can change and change back between the three readings.
      EXPECT_EQ(cols[10], e.Command);
      EXPECT_EQ(cols[10], line[10]);
    }
    ++compared;
  }
  EXPECT_TRUE(saw_odd);
  EXPECT_GT(compared, 3);

  // A busy neighbour can grow and shrink back while ps reads it, so memory
  // figures are compared where nothing moved between the walks, and a round
  // with a difference is taken again: a formatting fault differs every time.
  std::vector<std::string> differ;
  for (int round = 0; round < 5; ++round) {
    bool odd_compared = false;
    differ = MemoryDifferences(odd.pid(), odd_compared);
    EXPECT_TRUE(odd_compared);
    if (differ.empty()) break;
  }
  EXPECT_TRUE(differ.empty()) << ::testing::PrintToString(differ);
}

TEST(ReadProcessList, UnnamedUserAndShortFilesInAFixtureTree) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "proc/meminfo", "MemTotal:        1000 kB\n");
  testsupport::WriteFile(dir / "proc/stat", "cpu 1 2 3\nbtime 1700000000\n");
  const std::string status = "Name:\tworker\nUid:\t0\t54321\t0\t0\nVmRSS:\t     250 kB\n";
  const std::string stat = "7 (a) b) S 1 7 7 0 -1 0 0 0 0 0 30 20 0 0 20 0 1 0 500 4096000 62\n";
  testsupport::WriteFile(dir / "proc/7/stat", stat);
  testsupport::WriteFile(dir / "proc/7/status", status);
  testsupport::WriteFile(dir / "proc/7/cmdline", std::string("/usr/bin/w\0--x\0", 15));
  // Short stat, missing status, garbage: each costs only its process.
  testsupport::WriteFile(dir / "proc/8/stat", "8 (b) S 1 8");
  testsupport::WriteFile(dir / "proc/8/status", status);
  testsupport::WriteFile(dir / "proc/8/cmdline", "b");
  testsupport::WriteFile(dir / "proc/9/stat", stat);
  testsupport::WriteFile(dir / "proc/9/cmdline", "c");
  testsupport::WriteFile(dir / "proc/10/stat", "garbage");
  testsupport::WriteFile(dir / "proc/10/status", "Name:\n");
  testsupport::WriteFile(dir / "proc/10/cmdline", "");
  common::file::SetHostRoot(dir.path());
  auto list = ReadProcessList();
  common::file::SetHostRoot("");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->procs.size(), 1u);
  EXPECT_EQ(list->skipped, 3u);
  const ProcEntry& e = list->procs[0];
  EXPECT_EQ(e.Pid, 7);
  EXPECT_EQ(e.User, "54321");  // no such user: the number, as the list prints it
  EXPECT_EQ(e.RssKiB, 250u);
  EXPECT_EQ(e.MemPercent, 25.0);
  EXPECT_EQ(e.CpuTicks, 50u);
  EXPECT_EQ(e.Name, "worker");
  EXPECT_EQ(e.Command, "/usr/bin/w --x");
  EXPECT_EQ(ProcessAge(*list, e, 1700000105), 100);
}

TEST(PrintableText, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"tab\there", "tab?here"},
      {std::string("\xff\xfe", 2), "??"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe2\x82", "??"},       // cut sequence
      {"\xed\xa0\x80", "???"},  // surrogate
      {"\xc0\xaf", "??"},       // overlong
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(PrintableText(in), want) << in;
}

TEST(OpenFileCount, MatchesLsF) {
  IdleChild child({"x"});
  for (int pid : {static_cast<int>(::getpid()), 1, static_cast<int>(child.pid())}) {
    // Compared only when the count did not move around the command (this
    // process's other threads may open files meanwhile).
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto before = OpenFileCount(pid);
      const auto want = Shell("ls -f /proc/" + std::to_string(pid) + "/fd/|wc -l");
      auto after = OpenFileCount(pid);
      ASSERT_TRUE(before.ok() && after.ok()) << before.error();
      if (*before != *after) continue;
      EXPECT_EQ(*before, std::stoll(want)) << "pid " << pid;
      break;
    }
  }
  EXPECT_FALSE(OpenFileCount(0x7ffffff0).ok());
}

TEST(ProcessAge, MatchesPsLstart) {
  IdleChild child({"x"});
  auto list = ReadProcessList();
  ASSERT_TRUE(list.ok());
  int checked = 0;
  for (const auto& e : list->procs) {
    if (e.Pid != 1 && e.Pid != ::getpid() && e.Pid != child.pid()) continue;
    const auto want = Shell("echo $(($(date +%s) - $(date -d \"$(ps -p " + std::to_string(e.Pid) +
                            " -o lstart|grep -v STARTED)\" +%s)))");
    EXPECT_NEAR(ProcessAge(*list, e, common::UnixSeconds()), std::stoll(want), 1) << e.Pid;
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

TEST(FindPidsByCmdline, MatchesPgrepF) {
  const std::string needle = "agent-update/bin/agent-update";
  const std::string marker = "/opt/" + std::to_string(::getpid()) + "/" + needle;
  auto pgrep = [&] {
    std::vector<int32_t> out;
    std::istringstream in(testsupport::RunProcess({"/usr/bin/pgrep", "-f", marker}).out);
    for (int p; in >> p;) out.push_back(p);
    return out;
  };
  EXPECT_EQ(FindPidsByCmdline(marker, ::getpid()), pgrep());
  IdleChild one({marker});
  EXPECT_EQ(FindPidsByCmdline(marker, ::getpid()), pgrep());
  EXPECT_EQ(FindPidsByCmdline(marker, ::getpid()).size(), 1u);
  IdleChild two({"--path", marker + "/x"});
  EXPECT_EQ(FindPidsByCmdline(marker, ::getpid()), pgrep());
  EXPECT_EQ(FindPidsByCmdline(marker, ::getpid()).size(), 2u);
  EXPECT_EQ(FindPidsByCmdline(marker, one.pid()), std::vector<int32_t>{two.pid()});
  // The search over a walk's entries finds the same ids.
  auto list = ReadProcessList();
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(FindPidsInList(*list, marker, ::getpid()), (std::vector<int32_t>{one.pid(), two.pid()}));
  EXPECT_EQ(FindPidsInList(*list, marker, one.pid()), std::vector<int32_t>{two.pid()});
}

TEST(ProcessCpuTicksAndRss, OwnProcess) {
  auto rss = ProcessRssBytes(::getpid());
  ASSERT_TRUE(rss.ok()) << rss.error();
  EXPECT_GT(*rss, 0u);
  auto t0 = ProcessCpuTicks(::getpid());
  ASSERT_TRUE(t0.ok()) << t0.error();
  // Spin until the kernel has charged at least two ticks (bounded in wall time).
  volatile double x = 0;
  auto t1 = ProcessCpuTicks(::getpid());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (t1.ok() && *t1 < *t0 + 2 && std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 100000; ++i) x = x + std::sqrt(x + 1);
    t1 = ProcessCpuTicks(::getpid());
  }
  ASSERT_TRUE(t1.ok());
  EXPECT_GE(*t1, *t0 + 2);
  EXPECT_FALSE(ProcessCpuTicks(0x7ffffff0).ok());
}

}  // namespace
}  // namespace agent::toolkits::sys

namespace agent::toolkits::sys {
namespace {

// The lighter walk gives the full walk's figures for a process that holds
// still, and its user, name and exact resident size once completed.
TEST(ReadProcessStats, SameFiguresAsTheFullWalk) {
  IdleChild child({"--light-walk-marker"});
  ASSERT_TRUE(child.WaitBlocked());
  auto full = ReadProcessList();
  auto light = ReadProcessStats();
  ASSERT_TRUE(full) << full.error();
  ASSERT_TRUE(light) << light.error();
  auto find = [&](const ProcList& l) -> const ProcEntry* {
    for (const auto& p : l.procs) {
      if (p.Pid == child.pid()) return &p;
    }
    return nullptr;
  };
  const ProcEntry* f = find(*full);
  const ProcEntry* l = find(*light);
  ASSERT_TRUE(f && l);
  EXPECT_EQ(l->VszKiB, f->VszKiB);
  EXPECT_EQ(l->StartTicks, f->StartTicks);
  EXPECT_EQ(l->CpuTicks, f->CpuTicks);
  EXPECT_TRUE(l->User.empty());
  EXPECT_TRUE(l->Name.empty());
  EXPECT_EQ(light->MemTotalKiB, full->MemTotalKiB);
  EXPECT_EQ(light->BootTime, full->BootTime);

  ProcEntry done = *l;
  std::unordered_map<uint32_t, std::string> users;
  ASSERT_TRUE(CompleteEntry(done, users));
  EXPECT_EQ(done.User, f->User);
  EXPECT_EQ(done.Name, f->Name);
  EXPECT_EQ(done.Uid, f->Uid);
  EXPECT_EQ(done.RssKiB, f->RssKiB);

  ProcEntry gone = *l;
  gone.Pid = 0;  // no such process
  EXPECT_FALSE(CompleteEntry(gone, users));
}

}  // namespace
}  // namespace agent::toolkits::sys
