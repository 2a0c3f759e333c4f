#include "agent/funcs/top_metrics.h"

#include <fmt/printf.h>

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/top.h"
#include "corvane/log/log.h"

namespace agent::funcs {

namespace sys = agent::toolkits::sys;
using agent::stats::GaugeId;
using agent::stats::SetGauge;

CollectResult Top() {
  auto top = sys::Top();
  if (!top) {
    corvane::log::ERROR("[funcs][Top] get top5 info failed:", top.error());
    return std::nullopt;
  }
  if (top->empty()) return std::nullopt;
  MetricList out;
  std::vector<std::vector<std::string>> current;
  for (const sys::TopUsage& u : *top) {
    const std::string tag = fmt::sprintf("pid=%d,process=%s,user=%s", u.Pid, u.Process, u.User);
    const std::vector<std::string> labels = {u.Process, std::to_string(u.Pid)};
    current.push_back(labels);
    SetGauge(GaugeId::TopProcessCpu, labels, u.Cpu);
    SetGauge(GaugeId::TopProcessMemory, labels, u.Mem);
    SetGauge(GaugeId::TopProcessOpenFileNum, labels, u.File);
    out.push_back(GaugeValue("sys.host.topprocess.cpu.usage", u.Cpu, {tag}));
    out.push_back(GaugeValue("sys.host.topprocess.memory.usage", u.Mem, {tag}));
    out.push_back(GaugeValue("sys.host.topprocess.open.file", u.File, {tag}));
  }
  // Only the processes of this pass: otherwise the families keep a member
  // for every process that ever led, and grow for as long as the agent runs.
  for (const GaugeId id : {GaugeId::TopProcessCpu, GaugeId::TopProcessMemory, GaugeId::TopProcessOpenFileNum}) {
    agent::stats::RetainGauges(id, current);
  }
  return out;
}

}  // namespace agent::funcs
