// The watched-process collector with its guard against processes that keep
// spawning new ids, and the watched-port collector.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/funcs/collector.h"
#include "agent/funcs/expiring_cache.h"
#include "agent/toolkits/sys/proc_list.h"

namespace agent::funcs {

struct ProcessInfo {
  // Ids (as text) seen for the name, each stored with 0: 1 h expiry, 2 h sweep.
  std::shared_ptr<ExpiringCache<int>> ThreadsMap;
  int64_t sleepTime = 0;  // Unix seconds when merged reporting was last (re)started
  int64_t newThreadNum = 0;
  bool status = true;  // true: values tagged with the real id
  bool newCreate = true;
};

using ProcessDataCache = ExpiringCache<ProcessInfo>;

// Name -> ProcessInfo: 8 h expiry, 24 h sweep.
std::unique_ptr<ProcessDataCache> MakeProcessDataMap();
// The process-wide map ProcessMetricsSafe uses; ResetProcessDataMap makes a
// fresh one (start-up and tests).
ProcessDataCache& ProcessDataMap();
void ResetProcessDataMap();

// Entries whose line contains `name` anywhere; the first of them, or null.
std::vector<const toolkits::sys::ProcEntry*> getProcessBytes(const toolkits::sys::ProcList& list,
                                                             const std::string& name);
const toolkits::sys::ProcEntry* getProcessStr(const toolkits::sys::ProcList& list, const std::string& name);

CollectResult ProcessMetricsSafe();
MetricList ProcessMetricsByStr(const toolkits::sys::ProcList& list, const std::string& name);
CollectResult PortMetrics();

}  // namespace agent::funcs
