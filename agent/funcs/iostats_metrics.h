// Disk I/O rates per block device, from the sampler's history of
// /proc/diskstats (agent/toolkits/sys/disk_history.h).
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Rates per device admitted by collector.diskstats.deviceName; absent when no
// device has two readings a whole second apart.
CollectResult IOStatsMetrics();

}  // namespace agent::funcs
