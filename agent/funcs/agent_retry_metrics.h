// Send retries of both tiers since start.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

CollectResult AgentRetry();

}  // namespace agent::funcs
