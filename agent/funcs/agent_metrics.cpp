/*
 * Reports CPU and memory use of this process and of the update agent, both as gauges and as
 * returned values. The agent's own three values are built first, so they go out even when the
 * update agent's pid cannot be read.
 */
#include "agent/funcs/agent_metrics.h"

#include <unistd.h>

#include <charconv>

#include "agent/funcs/process_cpu.h"
#include "agent/stats/gauges.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

using agent::stats::GaugeId;
using agent::stats::SetGauge;

// Unreadable memory becomes 0 without a log line, so a 0 may mean either no reading or no use.
double MemMiB(int32_t pid) {
  auto mem = GetMemUsage(pid);
  return mem ? static_cast<double>(*mem) : 0;
}

}  // namespace

CollectResult AgentMetrics() {
  const auto self = static_cast<int32_t>(::getpid());
  double cpu = 0;
  if (auto c = getProcessStat(self); c) {
    // On failure the value stays 0 and is still reported, which keeps the series without gaps.
    cpu = *c;
  } else {
    corvane::log::ERROR("[funcs][AgentMetrics] get agent cpu by pid failed:", c.error());
  }
  const double mem = MemMiB(self);
  SetGauge(GaugeId::AgentStatus, {"cpu"}, cpu);
  SetGauge(GaugeId::AgentStatus, {"memory"}, mem);
  SetGauge(GaugeId::AgentStatus, {"alive"}, 1);
  MetricList out = {GaugeValue("sys.host.agent.alive", 1), GaugeValue("sys.host.agent.cpu.usage", cpu),
                    GaugeValue("sys.host.agent.memory.used", mem)};
  auto update = getPid();
  if (!update) {
    corvane::log::ERROR("[funcs][AgentMetrics] get agent update pid failed:", update.error());
    return out;
  }
  // from_chars stops at the first character that is not a digit, so "4312\n" gives 4312. Text that
  // does not start with a number leaves the pid at 0.
  int32_t pid = 0;
  std::from_chars(update->data(), update->data() + update->size(), pid);
  double update_cpu = 0;
  if (auto c = getProcessStat(pid); c) {
    update_cpu = *c;
  } else {
    corvane::log::ERROR("[funcs][AgentMetrics] get agent update cpu by pid failed:", c.error());
  }
  const double update_mem = MemMiB(pid);
  SetGauge(GaugeId::AgentUpdateStatus, {"cpu"}, update_cpu);
  SetGauge(GaugeId::AgentUpdateStatus, {"mem"}, update_mem);
  out.push_back(GaugeValue("sys.host.agentupdate.cpu.usage", update_cpu));
  out.push_back(GaugeValue("sys.host.agentupdate.memory.used", update_mem));
  return out;
}

}  // namespace agent::funcs
