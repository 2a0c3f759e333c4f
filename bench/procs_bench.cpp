// Cost of the watched-process, port, TCP-state, top-process and self-metric
// collectors on this host, each beside the bare reads of the kernel data it
// needs, measured in the same iteration (ratio_to_bare = agent / bare, target
// 1.5). BM_CommandLines records, for comparison, the CPU time (own and
// children's) of one pass of the shell command lines these figures used to
// come from, beside one pass of the collectors.
//
//   BM_ProcessMetricsSafe  two watched processes  vs a walk of /proc/*/{stat,status,cmdline}
//                                                    plus two /proc/<pid>/fd listings
//   BM_PortMetrics         three watched ports    vs reads of /proc/net/{tcp,tcp6,udp,udp6}
//   BM_SocketStatSummary   vs reads of /proc/net/{tcp,tcp6}
//   BM_Top                 vs the /proc walk plus five fd listings
//   BM_AgentMetrics        vs /proc/self/status plus a walk of /proc/*/cmdline
//   BM_FilledDataMetrics   a tree of 50 files     vs an lstat walk of it
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/funcs/agent_metrics.h"
#include "agent/funcs/filled_data_metrics.h"
#include "agent/funcs/process_cpu.h"
#include "agent/funcs/process_metrics.h"
#include "agent/funcs/top_metrics.h"
#include "agent/funcs/tcp_state_metrics.h"
#include "agent/funcs/watch_lists.h"
#include "bench/bench_support.h"
#include "corvane/log/log.h"

namespace {

using bench::BareRead;
using bench::Compare;

constexpr int kBatch = 8;

void BareList(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return;
  long n = 0;
  while (::readdir(d)) ++n;
  ::closedir(d);
  benchmark::DoNotOptimize(n);
}

// Every process's stat, status and cmdline, plus meminfo and stat once.
void BareWalk(const std::vector<const char*>& files) {
  BareRead("/proc/meminfo");
  BareRead("/proc/stat");
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  char rel[300];
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    for (const char* f : files) {
      std::snprintf(rel, sizeof rel, "%s/%s", e->d_name, f);
      BareRead(rel, ::dirfd(proc));
    }
  }
  ::closedir(proc);
}

// Two idle children whose command line holds the watched name.
struct Watched {
  std::vector<pid_t> pids;
  Watched() {
    for (int i = 0; i < 2; ++i) {
      int fds[2];
      if (::pipe(fds) != 0) break;
      pid_t p = ::fork();
      if (p == 0) {
        // The shell idles on a pipe this program holds; nothing else runs.
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(fds[0], 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::close(fds[1]);
        ::execl("/bin/sh", "sh", "-c", "read x", "bench-watched-name", nullptr);
        ::_exit(127);
      }
      ::close(fds[0]);
      pids.push_back(p);
    }
    ::usleep(100000);
    for (pid_t p : pids) agent::funcs::addProcessStat(p, 0);
    agent::funcs::SetProcesses({"bench-watched-name"});
  }
  ~Watched() {
    for (pid_t p : pids) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
};

Watched& WatchedProcs() {
  static Watched* w = [] {
    corvane::log::InitLogger("/tmp/procs_bench_log", "bench_", ".log", 16, "INFO");
    auto* made = new Watched();
    std::atexit([] { delete w; });
    return made;
  }();
  return *w;
}

const std::string& ResendDir() {
  static const std::string dir = [] {
    std::string d = "/tmp/procs_bench_resend";
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d + "/sub");
    for (int i = 0; i < 50; ++i) {
      FILE* f = std::fopen((d + (i % 2 ? "/sub/" : "/") + std::to_string(i)).c_str(), "w");
      std::fputs("resend data", f);
      std::fclose(f);
    }
    agent::config::GlobalConfig cfg;
    cfg.resend.datadir = d;
    agent::config::SetConfig(cfg);
    return d;
  }();
  return dir;
}

void BareTree(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  struct stat st;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
    if (S_ISDIR(st.st_mode)) BareTree(dir + "/" + e->d_name);
  }
  ::closedir(d);
}

void BM_ProcessMetricsSafe(benchmark::State& state) {
  auto& w = WatchedProcs();
  auto r = agent::funcs::ProcessMetricsSafe();
  if (!r || r->size() != 13) state.SkipWithError("expected 13 values");
  Compare(
      state,
      [&] {
        BareWalk({"stat", "status", "cmdline"});
        for (pid_t p : w.pids) BareList("/proc/" + std::to_string(p) + "/fd/");
      },
      [] { benchmark::DoNotOptimize(agent::funcs::ProcessMetricsSafe()); }, kBatch);
}

void BM_PortMetrics(benchmark::State& state) {
  agent::funcs::SetPorts({22, 80, 8080});
  Compare(
      state,
      [] {
        for (const char* f : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) BareRead(f);
      },
      [] { benchmark::DoNotOptimize(agent::funcs::PortMetrics()); }, kBatch);
}

void BM_SocketStatSummary(benchmark::State& state) {
  Compare(
      state,
      [] {
        for (const char* f : {"/proc/net/tcp", "/proc/net/tcp6"}) BareRead(f);
      },
      [] { benchmark::DoNotOptimize(agent::funcs::SocketStatSummaryMetrics()); }, kBatch);
}

void BM_Top(benchmark::State& state) {
  (void)agent::funcs::Top();  // the first call's 0.2 s window
  Compare(
      state,
      [] {
        BareWalk({"stat", "status", "cmdline"});
        for (int i = 0; i < 5; ++i) BareList("/proc/self/fd/");
      },
      [] { benchmark::DoNotOptimize(agent::funcs::Top()); }, kBatch);
}

void BM_AgentMetrics(benchmark::State& state) {
  Compare(
      state,
      [] {
        BareRead("/proc/self/status");
        BareWalk({"cmdline"});
      },
      [] { benchmark::DoNotOptimize(agent::funcs::AgentMetrics()); }, kBatch);
}

void BM_FilledDataMetrics(benchmark::State& state) {
  const std::string dir = ResendDir();
  Compare(
      state, [&] { BareTree(dir); }, [] { benchmark::DoNotOptimize(agent::funcs::FilledDataMetrics()); }, kBatch);
}

double CpuSeconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One pass of the command lines of a row pair (one watched name with two
// processes, three ports, the top and TCP row, the resend volume), against one
// pass of the collectors that replace them: CPU milliseconds of each.
void BM_CommandLines(benchmark::State& state) {
  auto& w = WatchedProcs();
  const std::string dir = ResendDir();
  agent::funcs::SetPorts({22, 80, 8080});
  std::vector<std::string> cmds = {"ps aux >/dev/null", "top -bn1|head -20 >/dev/null",
                                   "ss -tan|awk 'NR>1{++S[$1]}END{for (a in S) print a,S[a]}' >/dev/null",
                                   "du -b " + dir + " | awk '{print int($1/1024/1024)}' >/dev/null"};
  for (int port : {22, 80, 8080}) {
    cmds.push_back("ss -tlnua 2>/dev/null|awk '$(NF-1)~/:" + std::to_string(port) + "$/'|wc -l >/dev/null");
  }
  for (pid_t p : w.pids) {
    cmds.push_back("ls -f /proc/" + std::to_string(p) + "/fd/|wc -l >/dev/null");
    cmds.push_back("echo $(($(date +%s) - $(date -d \"$(ps -p " + std::to_string(p) +
                   " -o lstart|grep -v STARTED)\" +%s))) >/dev/null");
  }
  for (int i = 0; i < 5; ++i) cmds.push_back("ls -f /proc/1/fd/|wc -l >/dev/null");
  double cmd_cpu = 0, agent_cpu = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds(RUSAGE_CHILDREN);
    for (const auto& c : cmds) benchmark::DoNotOptimize(std::system(c.c_str()));
    const double c1 = CpuSeconds(RUSAGE_CHILDREN);
    const double s0 = CpuSeconds(RUSAGE_SELF);
    benchmark::DoNotOptimize(agent::funcs::ProcessMetricsSafe());
    benchmark::DoNotOptimize(agent::funcs::PortMetrics());
    benchmark::DoNotOptimize(agent::funcs::Top());
    benchmark::DoNotOptimize(agent::funcs::SocketStatSummaryMetrics());
    benchmark::DoNotOptimize(agent::funcs::FilledDataMetrics());
    const double s1 = CpuSeconds(RUSAGE_SELF);
    cmd_cpu += c1 - c0;
    agent_cpu += s1 - s0;
    ++passes;
  }
  state.counters["commands_cpu_ms"] = cmd_cpu / passes * 1e3;
  state.counters["collectors_cpu_ms"] = agent_cpu / passes * 1e3;
  state.counters["ratio_commands_to_collectors"] = agent_cpu > 0 ? cmd_cpu / agent_cpu : 0;
}

}  // namespace

BENCHMARK(BM_ProcessMetricsSafe)->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PortMetrics)->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SocketStatSummary)->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Top)->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgentMetrics)->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilledDataMetrics)->UseManualTime()->MinTime(0.2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandLines)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
