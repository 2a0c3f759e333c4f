// Network rates per interface, from the sampler's history of /proc/net/dev
// (agent/toolkits/sys/net_history.h).
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Rates per interface with two readings; absent when there is none.
CollectResult NetMetrics();

}  // namespace agent::funcs
