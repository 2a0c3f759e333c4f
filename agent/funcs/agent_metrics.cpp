#include "agent/funcs/agent_metrics.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <mutex>

#include "agent/config/config.h"
#include "agent/funcs/process_cpu.h"
#include "agent/stats/counters.h"
#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/dir_volume.h"
#include "common/file/file.h"
#include "common/net/http_client.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

using agent::stats::GaugeId;
using agent::stats::SetGauge;

double MemMiB(int32_t pid) {
  auto mem = GetMemUsage(pid);
  return mem ? static_cast<double>(*mem) : 0;
}

}  // namespace

bool CheckAddr(const std::string& address) {
  if (address.empty()) return false;
  const auto got = common::net::HttpGet(address, std::chrono::seconds(5), false, [](const char*, size_t) { return true; });
  return got.done;
}

CollectResult AgentMetrics() {
  const auto self = static_cast<int32_t>(::getpid());
  double cpu = 0;
  if (auto c = getProcessStat(self); c) {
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

CollectResult AgentAddrResolution() {
  const double v = CheckAddr(config::Config()->plugin.wget) ? 0 : 1;
  SetGauge(GaugeId::AgentAddressResolution, {}, v);
  return MetricList{GaugeValue("sys.host.agent.addr.resolution", v)};
}

CollectResult AgentRetry() {
  const auto retry = static_cast<double>(agent::stats::TransferRetryNum.load());
  const auto gray = static_cast<double>(agent::stats::TransferGrayRetryNum.load());
  SetGauge(GaugeId::AgentRetry, {}, retry);
  SetGauge(GaugeId::AgentRetryGray, {}, gray);
  return MetricList{GaugeValue("sys.host.agent.retry", retry), GaugeValue("sys.host.agent.gray.retry", gray)};
}

CollectResult FilledDataMetrics() {
  double volume = 0;
  const std::string dir = config::Config()->resend.datadir;
  if (!dir.empty() && common::file::IsExist(dir)) {
    if (auto bytes = toolkits::sys::DirApparentBytes(dir); bytes) {
      volume = static_cast<double>(*bytes >> 20);
    } else {
      corvane::log::DEBUGF("[funcs][FilledDataMetrics] read %s failed: %s", dir, bytes.error());
    }
  }
  SetGauge(GaugeId::FillDataVolume, {}, volume);
  return MetricList{GaugeValue("sys.host.filled.data.volume", volume)};
}

}  // namespace agent::funcs
