// Load averages from /proc/loadavg.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Absent on failure (logged here); see the .cpp for the values.
CollectResult LoadAvgMetrics();

}  // namespace agent::funcs
