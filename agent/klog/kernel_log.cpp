/*
 * Holds the matches between two collection passes. The follower thread appends rule names, and
 * KernelLog turns them into metrics and empties the list under the same lock, so a match is
 * reported in one pass only.
 */
#include "agent/klog/kernel_log.h"

#include <mutex>

#include "agent/klog/klog_conf.h"
#include "agent/stats/gauges.h"

namespace agent::klog {

kernelLogAlarm& KernelLogCollector() {
  static auto* list = new kernelLogAlarm();
  return *list;
}

void InitKernelLogCollector() {
  auto& list = KernelLogCollector();
  std::unique_lock lock(list.mu);
  list.Items.clear();
}

void RecordKernelLogMatch(const std::string& rule_name) {
  auto& list = KernelLogCollector();
  std::unique_lock lock(list.mu);
  list.Items.push_back(rule_name);
}

model::CollectResult KernelLog() {
  auto& list = KernelLogCollector();
  std::unique_lock lock(list.mu);
  model::MetricList out;
  // GetItems takes the rule cache's lock while list.mu is held; taking them in the opposite order
  // elsewhere could deadlock. Two matches of one rule give two values of 1, but its gauge is just
  // 1.
  for (const KlogConf& rule : GetItems()) {
    const std::string tag = "type=" + rule.ShortName;
    size_t matches = 0;
    for (const std::string& name : list.Items) {
      if (name != rule.Name) continue;
      out.push_back(model::GaugeValue("sys.host.kernel.log", 1, {tag}));
      ++matches;
    }
    if (matches == 0) out.push_back(model::GaugeValue("sys.host.kernel.log", 0, {tag}));
    agent::stats::SetGauge(agent::stats::GaugeId::KernelLog, {rule.ShortName}, matches > 0 ? 1 : 0);
  }
  list.Items = {};
  return out;
}

}  // namespace agent::klog
