// Memory and swap figures from /proc/meminfo.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Absent on failure (logged here); see the .cpp for the values.
CollectResult MemMetrics();

}  // namespace agent::funcs
