// Cost of the CPU, memory, load, open-file and task-count readers on this
// host, each beside the bare system calls that fetch the same kernel data,
// measured in the same iteration.
//
// Every benchmark alternates a batch of bare calls and a batch of the agent's
// calls; the iteration time is the agent's, and the counters give both per-call
// times and ratio_to_bare = agent / bare (targets: 1.5, ProcessPercent 2).
//
//   BM_UpdateCpuStat     vs open/read/close of /proc/stat
//   BM_CpuMetrics        vs the same read (the collector reads no file; its
//                        input is the sampler's history of that file)
//   BM_MemMetrics        vs /proc/meminfo
//   BM_LoadAvgMetrics    vs /proc/loadavg
//   BM_OpenFileNum       vs file-nr, file-max and a limits file
//   BM_ProcessPercent    vs pid_max plus a listing of /proc and of every
//                        /proc/<pid>/task
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/funcs/cpu_metrics.h"
#include "agent/funcs/loadavg_metrics.h"
#include "agent/funcs/mem_metrics.h"
#include "agent/funcs/open_file_num.h"
#include "agent/funcs/process_percent.h"
#include "agent/toolkits/sys/cpu_history.h"
#include "bench/bench_support.h"
#include "common/file/file.h"
#include "corvane/log/log.h"

namespace {

using bench::BareRead;
using bench::Compare;

constexpr int kBatch = 32;

// pid_max, then every task directory under /proc: the least the task count
// can do.
void BareTaskListing(const std::string& root) {
  BareRead(root + "/proc/sys/kernel/pid_max");
  DIR* proc = ::opendir((root + "/proc/").c_str());
  if (!proc) return;
  const int proc_fd = ::dirfd(proc);
  long entries = 0;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char rel[300];
    std::snprintf(rel, sizeof rel, "%s/task", e->d_name);
    int fd = ::openat(proc_fd, rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* task = ::fdopendir(fd);
    if (!task) {
      ::close(fd);
      continue;
    }
    while (::readdir(task)) ++entries;
    ::closedir(task);
  }
  ::closedir(proc);
  benchmark::DoNotOptimize(entries);
}

// A host root whose proc is the real /proc and whose limits file has the
// wildcard hard nofile line (this host's has none, and the collector would
// stop early).
const std::string& Root() {
  static const std::string root = [] {
    std::string dir = "/tmp/host_cpu_mem_bench_root";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/etc/security");
    std::filesystem::create_directory_symlink("/proc", dir + "/proc");
    FILE* f = std::fopen((dir + "/etc/security/limits.conf").c_str(), "w");
    if (f) {
      std::fputs(
          "# limits\n*               soft    nofile          4096\n*               hard    nofile          65536\n", f);
      std::fclose(f);
    }
    corvane::log::InitLogger("/tmp/host_cpu_mem_bench_log", "bench_", ".log", 16, "INFO");
    common::file::SetHostRoot(dir);
    return dir;
  }();
  return root;
}

void CheckPresent(benchmark::State& state, const agent::model::CollectResult& r) {
  if (!r || r->empty()) state.SkipWithError("collector returned nothing");
}

void BM_UpdateCpuStat(benchmark::State& state) {
  const std::string stat = Root() + "/proc/stat";
  Compare(
      state, [&] { BareRead(stat); }, [] { benchmark::DoNotOptimize(agent::toolkits::sys::UpdateCpuStat()); }, kBatch);
}

void BM_CpuMetrics(benchmark::State& state) {
  const std::string stat = Root() + "/proc/stat";
  (void)agent::toolkits::sys::UpdateCpuStat();
  ::usleep(20000);  // let the counters move so no line is NaN
  (void)agent::toolkits::sys::UpdateCpuStat();
  CheckPresent(state, agent::funcs::CpuMetrics());
  Compare(
      state, [&] { BareRead(stat); }, [] { benchmark::DoNotOptimize(agent::funcs::CpuMetrics()); }, kBatch);
}

void BM_MemMetrics(benchmark::State& state) {
  const std::string path = Root() + "/proc/meminfo";
  CheckPresent(state, agent::funcs::MemMetrics());
  Compare(
      state, [&] { BareRead(path); }, [] { benchmark::DoNotOptimize(agent::funcs::MemMetrics()); }, kBatch);
}

void BM_LoadAvgMetrics(benchmark::State& state) {
  const std::string path = Root() + "/proc/loadavg";
  CheckPresent(state, agent::funcs::LoadAvgMetrics());
  Compare(
      state, [&] { BareRead(path); }, [] { benchmark::DoNotOptimize(agent::funcs::LoadAvgMetrics()); }, kBatch);
}

void BM_OpenFileNum(benchmark::State& state) {
  const std::string nr = Root() + "/proc/sys/fs/file-nr";
  const std::string max = Root() + "/proc/sys/fs/file-max";
  const std::string limits = Root() + "/etc/security/limits.conf";
  CheckPresent(state, agent::funcs::OpenFileNum());
  Compare(
      state,
      [&] {
        BareRead(nr);
        BareRead(max);
        BareRead(limits);
      },
      [] { benchmark::DoNotOptimize(agent::funcs::OpenFileNum()); }, kBatch);
}

void BM_ProcessPercent(benchmark::State& state) {
  const std::string root = Root();
  CheckPresent(state, agent::funcs::ProcessPercent());
  Compare(
      state, [&] { BareTaskListing(root); }, [] { benchmark::DoNotOptimize(agent::funcs::ProcessPercent()); }, kBatch);
}

}  // namespace

BENCHMARK(BM_UpdateCpuStat)->UseManualTime()->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpuMetrics)->UseManualTime()->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemMetrics)->UseManualTime()->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadAvgMetrics)->UseManualTime()->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenFileNum)->UseManualTime()->MinTime(0.05)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessPercent)->UseManualTime()->MinTime(0.05)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
