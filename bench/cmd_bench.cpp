// BM_CmdOutVsBareSpawn: each iteration runs "true" through getCmdOutBytes
// (PATH lookup, pipe, own process group, waiter thread, deadline) and then a
// bare posix_spawn + waitpid of /bin/true, timing each on its own.
// Counters, per call: wall microseconds and CPU microseconds (this process's
// threads plus the reaped children) of each, and the guard-to-bare ratios.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>

#include "agent/toolkits/sys/cmd_out.h"

extern char** environ;

namespace {

double CpuSeconds() {
  auto secs = [](const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return secs(self) + secs(children);
}

bool BareTrue() {
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CmdOutVsBareSpawn(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double guard_wall = 0, bare_wall = 0, guard_cpu = 0, bare_cpu = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    auto out = agent::toolkits::sys::getCmdOutBytes("true");
    const auto t1 = Clock::now();
    const double c1 = CpuSeconds();
    const bool bare_ok = BareTrue();
    const auto t2 = Clock::now();
    const double c2 = CpuSeconds();
    if (!out.ok() || !bare_ok) {
      state.SkipWithError("a child failed");
      break;
    }
    guard_wall += std::chrono::duration<double>(t1 - t0).count();
    bare_wall += std::chrono::duration<double>(t2 - t1).count();
    guard_cpu += c1 - c0;
    bare_cpu += c2 - c1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["guard_wall_us"] = guard_wall / n * 1e6;
  state.counters["bare_wall_us"] = bare_wall / n * 1e6;
  state.counters["guard_cpu_us"] = guard_cpu / n * 1e6;
  state.counters["bare_cpu_us"] = bare_cpu / n * 1e6;
  state.counters["ratio_wall"] = guard_wall / bare_wall;
  state.counters["ratio_cpu"] = bare_cpu > 0 ? guard_cpu / bare_cpu : 0;
}
BENCHMARK(BM_CmdOutVsBareSpawn)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
