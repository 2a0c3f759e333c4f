// The agent's own health: itself and its update agent.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

CollectResult AgentMetrics();

}  // namespace agent::funcs
