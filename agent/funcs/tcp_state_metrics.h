// TCP state counts.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Three values without tags: established, time-wait, close-wait; absent on failure.
CollectResult SocketStatSummaryMetrics();

}  // namespace agent::funcs
