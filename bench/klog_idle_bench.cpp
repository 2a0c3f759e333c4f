// BM_KlogFollowerIdle: CPU used by this process (the follower's thread and a
// main thread that only sleeps) while the file follower watches an unchanged
// file for KLOG_IDLE_SECONDS (default 60), after it has read the file's 10000
// lines. Counters: CPU milliseconds over the wait and per minute, wake-ups
// (the thread's context switches) over the wait.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "agent/klog/file_follower.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Voluntary and involuntary context switches of the whole process.
int64_t ContextSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

void BM_KlogFollowerIdle(benchmark::State& state) {
  const char* env = std::getenv("KLOG_IDLE_SECONDS");
  const int seconds = env ? std::atoi(env) : 60;
  const auto dir = std::filesystem::temp_directory_path() / ("klog_idle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "messages").string();
  {
    std::ofstream out(path);
    for (int i = 0; i < 10000; ++i) out << "Jun  1 10:00:00 h kernel: [1.0] line " << i << "\n";
  }
  double follower_cpu = 0;
  int64_t switches = 0;
  for (auto _ : state) {
    int64_t lines = 0;
    std::jthread follower([&](std::stop_token st) {
      (void)agent::klog::FollowFile(path, st, [&](std::string_view) { ++lines; });
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // reading the 10000 lines
    const double c2 = CpuSeconds();
    const int64_t s0 = ContextSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double c3 = CpuSeconds();
    switches += ContextSwitches() - s0;
    follower.request_stop();
    follower.join();
    if (lines != 10000) state.SkipWithError("the follower did not deliver the file");
    follower_cpu += c3 - c2;
  }
  std::filesystem::remove_all(dir);
  state.counters["cpu_ms"] = follower_cpu * 1e3;
  state.counters["cpu_ms_per_min"] = follower_cpu * 1e3 * 60 / seconds;
  state.counters["wakeups"] = static_cast<double>(switches);
  state.counters["seconds"] = seconds;
}
BENCHMARK(BM_KlogFollowerIdle)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
