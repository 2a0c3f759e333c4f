// Cost of the disk and network samplers and collectors on this host, each
// beside the bare system calls that fetch the same kernel data, measured in
// the same iteration.
//
// Every iteration makes one bare call and one agent call; the iteration time is
// the agent's, and the counters give both per-call times and
// ratio_to_bare = agent / bare (target: at most 1.5).
//
//   BM_UpdateDiskStats   vs open/read/close of /proc/diskstats
//   BM_IOStatsMetrics    vs the same read (the collector reads no file; its
//                        input is the sampler's history of that file)
//   BM_UpdateIfStats     vs /proc/net/dev plus the speed file of every
//                        interface the sampler lists
//   BM_NetMetrics        vs the same reads
//   BM_DfMetrics         vs /proc/mounts plus statfs of every listed mount;
//                        /0 the usual lists (real file systems), /1 every mount
#include <benchmark/benchmark.h>
#include <sys/statfs.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/cgroup/release_version.h"
#include "agent/config/config.h"
#include "agent/funcs/df_metrics.h"
#include "agent/funcs/iostats_metrics.h"
#include "agent/funcs/net_metrics.h"
#include "agent/toolkits/sys/disk_history.h"
#include "agent/toolkits/sys/mounts.h"
#include "agent/toolkits/sys/net_dev.h"
#include "agent/toolkits/sys/net_history.h"
#include "bench/bench_support.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"

namespace {

using bench::BareRead;
using bench::Compare;

std::vector<std::string> SpeedFiles() {
  std::vector<std::string> out;
  auto ifs = agent::toolkits::sys::NetIfs(agent::config::Config()->collector.ifaceprefix);
  if (!ifs) return out;
  for (const auto& n : *ifs) {
    out.push_back("/sys/class/net/" + n.Iface + "/speed");
  }
  return out;
}

void BareNet(const std::vector<std::string>& speed_files) {
  BareRead("/proc/net/dev");
  for (const auto& f : speed_files) BareRead(f.c_str());
}

// Two readings `apart` through the clock seam into a cleared history.
template <typename History, typename Update>
void TwoReadings(History& history, Update update, std::chrono::seconds apart) {
  common::ManualClock clock;
  common::SetClock(&clock);
  history.Clear();
  (void)update();
  clock.Advance(apart);
  (void)update();
  common::SetClock(nullptr);
}

void Setup() {
  static bool done = [] {
    std::string dir = "/tmp/host_disk_net_bench_log";
    corvane::log::InitLogger(dir, "bench_", ".log", 16, "INFO");
    struct utsname uts;
    if (::uname(&uts) == 0) agent::cgroup::SetReleaseVersion(uts.release);
    agent::config::GlobalConfig cfg;
    // The usual set-up: real file systems, real disks, every interface.
    cfg.collector.filesys.fileSystem.whitelist = {"^(ext[234]|xfs|btrfs)$"};
    cfg.collector.filesys.mountPoint.blacklist = {"^/(proc|sys|run)/"};
    cfg.collector.diskstats.deviceName.whitelist = {"^(sd|vd|xvd|nvme|dm-)"};
    cfg.collector.diskstats.deviceName.blacklist = {"^loop"};
    agent::config::SetConfig(cfg);
    return true;
  }();
  benchmark::DoNotOptimize(done);
}

void BM_UpdateDiskStats(benchmark::State& state) {
  Setup();
  Compare(
      state, [] { BareRead("/proc/diskstats"); },
      [] { benchmark::DoNotOptimize(agent::toolkits::sys::UpdateDiskStats()); });
}

void BM_IOStatsMetrics(benchmark::State& state) {
  Setup();
  TwoReadings(agent::toolkits::sys::DiskHistory(), agent::toolkits::sys::UpdateDiskStats, std::chrono::seconds(1));
  if (!agent::funcs::IOStatsMetrics()) state.SkipWithError("no disk with two readings");
  Compare(
      state, [] { BareRead("/proc/diskstats"); }, [] { benchmark::DoNotOptimize(agent::funcs::IOStatsMetrics()); });
}

void BM_UpdateIfStats(benchmark::State& state) {
  Setup();
  const auto speed = SpeedFiles();
  Compare(
      state, [&] { BareNet(speed); }, [] { benchmark::DoNotOptimize(agent::toolkits::sys::UpdateIfStats()); });
}

void BM_NetMetrics(benchmark::State& state) {
  Setup();
  const auto speed = SpeedFiles();
  TwoReadings(agent::toolkits::sys::NetHistory(), agent::toolkits::sys::UpdateIfStats, std::chrono::seconds(60));
  if (!agent::funcs::NetMetrics()) state.SkipWithError("no interface with two readings");
  Compare(
      state, [&] { BareNet(speed); }, [] { benchmark::DoNotOptimize(agent::funcs::NetMetrics()); });
}

void BM_DfMetrics(benchmark::State& state) {
  Setup();
  const auto usual = agent::config::Config();
  if (state.range(0) == 1) {
    agent::config::UpdateConfig([](agent::config::GlobalConfig& c) {
      c.collector.filesys = {};
      c.collector.filesys.mountPoint.whitelist = {"."};
    });
  }
  std::vector<std::string> points;
  auto mounts = agent::toolkits::sys::ListMountPoint();
  if (mounts) {
    for (const auto& m : *mounts) points.push_back(m.mount_point);
  }
  if (points.empty()) state.SkipWithError("no mount listed");
  state.counters["mounts"] = static_cast<double>(points.size());
  Compare(
      state,
      [&] {
        BareRead("/proc/mounts");
        struct statfs st;
        for (const auto& p : points) benchmark::DoNotOptimize(::statfs(p.c_str(), &st));
      },
      [] { benchmark::DoNotOptimize(agent::funcs::DfMetrics()); });
  agent::config::SetConfig(*usual);
}

BENCHMARK(BM_UpdateDiskStats)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IOStatsMetrics)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateIfStats)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NetMetrics)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DfMetrics)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
