/*
 * Reports how full the task limit is, as a percentage and as a plain count, both taken from a
 * single reading so that they agree.
 */
#include "agent/funcs/process_percent.h"

#include "agent/toolkits/sys/tasks.h"
#include "corvane/log/log.h"

namespace agent::funcs {

CollectResult ProcessPercent() {
  auto p = agent::toolkits::sys::ProcessPercentThread();
  if (!p) {
    corvane::log::ERROR("[funcs][ProcessPercent] get process percent failed:", p.error());
    return std::nullopt;
  }
  return MetricList{
      GaugeValue("sys.host.process.count.percent", p->UsedPercent),
      GaugeValue("sys.host.process.count", p->Count),
  };
}

}  // namespace agent::funcs
