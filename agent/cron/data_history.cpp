/*
 * Keeps the samplers running that feed the rate collectors. Each slower sampler gets its own
 * thread and period, while the per-second ones share the calling thread, which InitDataHistory
 * therefore occupies until the stop. The threads all watch the caller's token, and leaving the
 * function joins them.
 */
#include "agent/cron/data_history.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "agent/config/config.h"
#include "agent/config/config_fields.h"
#include "agent/funcs/process_cpu.h"
#include "agent/klog/collect_kernel_log.h"
#include "agent/toolkits/sys/cpu_history.h"
#include "agent/toolkits/sys/disk_history.h"
#include "agent/toolkits/sys/net_history.h"
#include "common/base/clock.h"
#include "common/base/thread_name.h"
#include "corvane/log/repeat_limiter.h"

namespace agent::cron {

void RunSamplerLoop(const SamplerLoop& loop, std::stop_token st) {
  common::SetThreadName("hist-" + loop.name);
  const corvane::log::TaskRepeatLimit quiet_repeats;
  while (!st.stop_requested()) {
    loop.sample();
    // The period is counted from the end of the sample, so a slow sample pushes the next one back
    // rather than overlapping it.
    if (!common::SleepFor(std::chrono::seconds(loop.period()), st)) return;
  }
}

// A replaced period is stored back so readers of the record see it.
int64_t NetSamplePeriod() { return config::EffectiveStoredBack("interval.net", /*sampler=*/true); }
int64_t AgentSamplePeriod() { return config::EffectiveStoredBack("interval.agent", /*sampler=*/true); }
int64_t CommonProcessSamplePeriod() {
  // Half of a 1 s interval is 0 in whole seconds: the sampler would run back
  // to back and spin a core.
  const int64_t interval = config::EffectiveStoredBack("transfer.interval", /*sampler=*/true);
  // An interval of 60 gives 30, and 5 gives 2.
  return std::max<int64_t>(interval / 2, 1);
}

// Built on the first call and kept for the life of the process, so callers may hold references to
// its entries, as CollectOnce does in its threads.
const std::vector<SamplerLoop>& BuiltinSamplerLoops() {
  // Each sampler logs its own failures; the loop only keeps time.
  static const std::vector<SamplerLoop> loops = {
      {"UpdateIfStats", [] { (void)toolkits::sys::UpdateIfStats(); }, NetSamplePeriod},
      {"UpdateProcessStat", funcs::UpdateProcessStat, AgentSamplePeriod, true},
      {"UpdateCommonProcessStat", funcs::UpdateCommonProcessStat, CommonProcessSamplePeriod, true},
  };
  return loops;
}

const std::vector<std::function<void()>>& BuiltinPerSecondSamplers() {
  static const std::vector<std::function<void()>> samplers = {
      [] { (void)toolkits::sys::UpdateCpuStat(); },
      [] { (void)toolkits::sys::UpdateDiskStats(); },
  };
  return samplers;
}

void InitDataHistory(std::stop_token st) {
  // Follows `st`, not the jthread's own stop source, so it ends when the caller stops the whole
  // group. The directory is read once, at start. Being declared first, it is joined after the
  // sampler loops have ended.
  std::jthread klog([st, dir = config::Config()->log.logdir] { klog::CollectKernelLog(dir, st); });
  InitDataHistory(st, BuiltinSamplerLoops(), BuiltinPerSecondSamplers());
}

// Returns only after a stop. With a token that has no stop source, as the default argument gives,
// it runs forever.
void InitDataHistory(std::stop_token st, const std::vector<SamplerLoop>& loops,
                     const std::vector<std::function<void()>>& per_second) {
  std::vector<std::jthread> tasks;
  tasks.reserve(loops.size());
  for (const SamplerLoop& loop : loops) {
    // Each task owns a copy of its loop, so `loops` itself is not used after the start.
    tasks.emplace_back([st, loop] { RunSamplerLoop(loop, st); });
  }
  // Runs on the calling thread and renames it to "hist-per-second". Capturing `per_second` by
  // reference is sound because this call does not return before the last sample.
  RunSamplerLoop({"per-second",
                  [&per_second] {
                    for (const auto& sample : per_second) sample();
                  },
                  [] { return int64_t{1}; }},
                 st);
}

}  // namespace agent::cron
