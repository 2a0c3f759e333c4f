// Kernel-log alarms: the list of rule names matched since the last pass, and
// the collector that reports them per rule.
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/model/metric_value.h"

namespace agent::klog {

struct kernelLogAlarm {
  std::shared_mutex mu;
  std::vector<std::string> Items;  // a rule's Name once per matching line
};

// The process-wide match list (created empty by InitKernelLogCollector).
kernelLogAlarm& KernelLogCollector();
void InitKernelLogCollector();

// Appends `rule_name` under the list's lock.
void RecordKernelLogMatch(const std::string& rule_name);

// Per rule of the current list: one value 1 per recorded match, else one 0,
// tagged "type=" + ShortName; empties the match list.
model::CollectResult KernelLog();

}  // namespace agent::klog
