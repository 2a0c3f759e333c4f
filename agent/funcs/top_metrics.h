// TCP state counts and the leading processes.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Three values without tags: established, time-wait, close-wait; absent on failure.
CollectResult SocketStatSummaryMetrics();
// Three values per leading process; absent on failure or when none was found.
CollectResult Top();

}  // namespace agent::funcs
