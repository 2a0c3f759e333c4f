// The sampling task that keeps the counter histories several collectors
// compute rates from.
//
// Where the samplers join (data_history.cpp):
//   - BuiltinSamplerLoops(): UpdateIfStats with NetSamplePeriod,
//     UpdateProcessStat with AgentSamplePeriod, UpdateCommonProcessStat with
//     CommonProcessSamplePeriod; one line each.
//   - BuiltinPerSecondSamplers(): UpdateCpuStat, then UpdateDiskStats.
//   - The kernel-log follower CollectKernelLog(log.logdir) runs beside them
//     as a task of its own (builtin InitDataHistory only).
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace agent::cron {

struct SamplerLoop {
  std::string name;
  std::function<void()> sample;
  // Seconds to sleep after a sample; called before every sleep so that a
  // changed configuration takes effect at once.
  std::function<int64_t()> period;
  // The sample takes its own two readings (and the time between them).
  bool self_timed = false;
};

// Samples, then sleeps loop.period() seconds, over and over until `st` stops it.
void RunSamplerLoop(const SamplerLoop& loop, std::stop_token st);

// Period readers for the sampler loops. Each stores its default back into the
// configuration when the setting is below 1.
int64_t NetSamplePeriod();            // interval.net; default 60
int64_t AgentSamplePeriod();          // interval.agent; default 10
int64_t CommonProcessSamplePeriod();  // transfer.interval / 2, at least 1; transfer.interval default 60

// The samplers compiled into the agent.
const std::vector<SamplerLoop>& BuiltinSamplerLoops();
const std::vector<std::function<void()>>& BuiltinPerSecondSamplers();

// Starts one task per sampler loop, then runs the per-second samplers in
// order, once a second. Never returns in the agent; returns when `st` stops
// it, after its sampler tasks have ended.
void InitDataHistory(std::stop_token st = {});
void InitDataHistory(std::stop_token st, const std::vector<SamplerLoop>& loops,
                     const std::vector<std::function<void()>>& per_second);

}  // namespace agent::cron
